#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a prefix of the
# build's own (WINEPREFIX, default build-win/wineprefix), made on first use.
# No display is used unless QUORVEL_WINE_DISPLAY=keep: most programs under
# test open no window; those that do run under a display of their own
# (tests/win32/with_display.sh).
#
#   wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build-win/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts; no winemenubuilder writing desktop files.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
if [ "${QUORVEL_WINE_DISPLAY:-}" != keep ]; then
  unset DISPLAY WAYLAND_DISPLAY
fi

mkdir -p "$(dirname "$WINEPREFIX")"
# Tests start in parallel: one at a time makes the prefix and starts Wine's
# server and system processes (services, devices), the others wait.
exec 9>"$WINEPREFIX.lock"
flock 9
# A prefix whose making failed is made again once from nothing; a second
# failure is reported with what Wine said, never passed over in silence.
make_prefix() {
  wineboot --init </dev/null >"$WINEPREFIX.init.log" 2>&1 && wineserver --wait
}
# Every prefix holds its own copy of Wine's DLLs, some 650 MB. A new prefix
# shares the copies that equal those of the finished prefixes beside it, as
# hard links; Wine loads its own DLLs from its installation, not these copies.
# Small files (win.ini, system.ini: Wine rewrites those in place) stay apart.
share_with_finished_prefixes() {
  command -v hardlink >/dev/null || return 0
  local other windows=("$WINEPREFIX/drive_c/windows")
  for other in "$(dirname "$WINEPREFIX")"/*/; do
    other="${other%/}"
    if [ "$other" != "$WINEPREFIX" ] && [ -f "$other/system.reg" ] && [ -d "$other/drive_c/windows" ]; then
      windows+=("$other/drive_c/windows")
    fi
  done
  [ "${#windows[@]}" -gt 1 ] || return 0
  # One prefix at a time: two runs over the same files would collide.
  (
    flock 8
    hardlink --quiet --ignore-time --minimum-size 64K "${windows[@]}" >/dev/null 2>&1 || true
  ) 8>"$(dirname "$WINEPREFIX")/wine-prefixes-sharing.lock"
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  if ! make_prefix; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    if ! make_prefix; then
      echo "wine-run.sh: making the Wine prefix $WINEPREFIX failed; Wine said:" >&2
      cat "$WINEPREFIX.init.log" >&2
      exit 1
    fi
  fi
  share_with_finished_prefixes
fi
# One server for the whole test run, kept for 30 s after its last program.
# It and the system processes are started here with their output going
# nowhere: started by the program under test they would inherit its output
# pipes and keep the test runner waiting for as long as they live.
wineserver --persistent=30 </dev/null >/dev/null 2>&1 || true  # fails when one runs already
wine wineboot </dev/null >/dev/null 2>&1 || true
flock -u 9
exec 9>&-
status=0
wine "$@" || status=$?
[ "$status" -eq 0 ] || echo "wine-run.sh: $1 ended with status $status" >&2
exit "$status"
