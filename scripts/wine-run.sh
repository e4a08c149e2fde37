#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a prefix of the
# build's own (WINEPREFIX, default build-win/wineprefix), made on first use.
# No display is needed: the programs under test open no window.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build-win/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts; no winemenubuilder writing desktop files.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests start in parallel: one of them makes the prefix, the others wait.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
  flock -u 9
fi
# One server for the whole test run: a fresh one per program would boot the
# prefix's services every time (several seconds each).
wineserver --persistent=30 >/dev/null 2>&1 || true
exec wine "$@"
