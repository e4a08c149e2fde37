#!/usr/bin/env bash
# "Quorvel Go.exe" as a whole: its resources hold the version, the icon group
# and the manifest; started under Wine (a display and a prefix of its own)
# with the stand-in WebView2 loader and a stand-in server beside it, it runs
# the start-up: the server in its job, the loading window while the server
# is not ready and no database exists, the main window with the embedded web
# interface, and the log in the user's local application data. Asked to
# close its windows, it stops the server and exits with 0.
#
#   executable_test.sh EXE WINEPREFIX WINE_RUN HELPER WEBVIEW2_LOADER
#
# HELPER is the tests' many-named program (helper.cpp): beside the
# executable as quorvel-cli.exe it is the server; run as itself it looks at
# the executable's windows and processes from the outside.
set -euo pipefail
exe="$1"
export WINEPREFIX="$2"
wine_run="$3"
helper="$4"
loader="$5"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The resources, read back from the executable.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Subsystem.*Windows GUI' <<<"$headers" || fail "not a GUI program"
rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null) || fail "no resources"
for text in '"CompanyName", "quorvel"' '"FileDescription", "Quorvel Go"' '"ProductName", "Quorvel Go"' \
            '"FileVersion", "4.2.1"' '"ProductVersion", "4.2.1"' 'FILEVERSION 4, 2, 1, 0' 'PRODUCTVERSION 4, 2, 1, 0'; do
  grep -qF "$text" <<<"$rc" || fail "version resource lacks $text"
done
manifest=$(strings "$exe")
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" \
  || fail "the manifest does not ask for version 6.0.0.0 of the common controls"

# The icon group: one entry each of 32, 64, 128 and 256 pixels (256 is
# written as 0 in the group's width byte).
python3 - "$exe" <<'PY' || fail "icon group"
import struct, subprocess, sys, tempfile, os
# windres can turn the executable into a .res file, whose records we walk.
with tempfile.TemporaryDirectory() as d:
    res = os.path.join(d, "x.res")
    subprocess.run(["x86_64-w64-mingw32-windres", "-i", sys.argv[1], "-O", "res", "-o", res], check=True)
    data = open(res, "rb").read()
pos, sizes = 0, None
while pos + 8 <= len(data):
    data_size, header_size = struct.unpack_from("<II", data, pos)
    kind = struct.unpack_from("<HH", data, pos + 8)
    body = data[pos + header_size:pos + header_size + data_size]
    if kind == (0xFFFF, 14):  # RT_GROUP_ICON
        count = struct.unpack_from("<H", body, 4)[0]
        sizes = sorted((body[6 + 14 * i] or 256) for i in range(count))
    pos += header_size + data_size
    pos += (-pos) % 4
if sizes != [32, 64, 128, 256]:
    sys.exit(f"icon sizes {sizes}")
PY

# ---- The start-up, under Wine ----
work=$(mktemp -d)
# Whatever happened, nothing of the run outlives the test: the prefix is the
# test's own, so ending its Wine server ends every program in it (the
# stand-in server of a failed run included).
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Windows paths of the test's files, through Wine's drive for the whole file system.
win_path() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }
helper_run() { "$wine_run" "$helper" "$@" 2>/dev/null | tr -d '\r'; }
# Polls `condition` (a command) until it holds, for at most `limit` seconds.
wait_until() {
  local limit="$1"; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

app="$work/app"
mkdir -p "$app" "$work/data"
cp "$exe" "$app/Quorvel Go.exe"
cp "$loader" "$app/WebView2Loader.dll"
cp "$helper" "$app/quorvel-cli.exe"

export QUORVEL_WINE_DISPLAY=keep
# No database in the data folder, and a server that answers its readiness
# check only after 3 s: the loading window is shown.
export XDG_DATA_HOME="$(win_path "$work/data")"
export QV_TEST_SERVE_HEALTH=3000
export QV_TEST_RECORD="$(win_path "$work/server.txt")"
export QUORVEL_WEBVIEW2_STAND_IN_LOG="$(win_path "$work/webview.jsonl")"
export QUORVEL_LOG="quorvel_command_lib=debug"

# The prefix is made (or started) first, so that the log folder can be
# emptied before the run.
helper_run alive 0 || true
logs_parent=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Local' -type d | head -1)
[ -n "$logs_parent" ] || fail "no local application data folder in the prefix"
logs="$logs_parent/com.quorvel.go/logs"
rm -rf "$logs"

"$wine_run" "$app/Quorvel Go.exe" >"$work/output.txt" 2>&1 &
app_pid=$!

log_file() { ls -t "$logs"/quorvel-desktop_*.log 2>/dev/null | head -1; }
logged() { local f; f=$(log_file); [ -n "$f" ] && grep -qF -- "$1" "$f"; }
wait_until 120 logged "Loading done" || { cat "$work/output.txt" >&2; [ -n "$(log_file)" ] && cat "$(log_file)" >&2; fail "start-up did not end with \"Loading done\""; }
newest=$(log_file)
for line in 'INFO quorvel_command_lib: Initializing Quorvel Go' \
            'INFO quorvel_command_lib: Sqlite file not found, waiting for migration' \
            'INFO quorvel_command_lib: Spawning sidecar on http://127.0.0.1:' \
            'DEBUG quorvel_command_lib: Showing loading window for SQLite migration' \
            'INFO quorvel_command_lib::server: Server ready' \
            'INFO quorvel_command_lib: Sidecar health check OK'; do
  grep -qF -- "$line" "$newest" || { cat "$newest" >&2; fail "no line \"$line\" in the log"; }
done
# Wine's TCP table names no listener's owner: the readiness wait says so once
# and sends the credentials all the same.
[ "$(grep -cF 'The owner of the listener where the server should be cannot be told' "$newest")" = 1 ] \
  || { cat "$newest" >&2; fail "not one warning about the listener's unknown owner"; }
if grep -E ' (ERROR|WARN) ' "$newest" | grep -vF 'cannot be told' >&2; then fail "errors or warnings in the log"; fi

# The server: started in a job with the launch's arguments and credentials,
# and running.
record="$work/server.txt"
[ -f "$record" ] || fail "the server was not started"
grep -qx 'in-job=1' "$record" || fail "the server does not run in a job: $(cat "$record")"
grep -qx 'arg=serve' "$record" || fail "the server was not asked to serve: $(cat "$record")"
grep -qx 'QUORVEL_SERVER_USERNAME=quorvel' "$record" || fail "no user name for the server"
grep -qE '^QUORVEL_SERVER_PASSWORD=.{8,}$' "$record" || fail "no password for the server"
server_pid=$(sed -n 's/^pid=//p' "$record")
helper_run alive "$server_pid" || fail "the server is not running"

# The two windows, seen from outside: the main window by its title, the
# loading window (no title of its own) beside it; each shows a page of the
# embedded web interface through the web view.
windows=$(helper_run windows "Quorvel Go.exe")
[ "$(grep -c '' <<<"$windows")" = 2 ] || fail "expected two windows, found: $windows"
grep -qx 'Quorvel Go' <<<"$windows" || fail "no window titled Quorvel Go: $windows"
python3 - "$work/webview.jsonl" <<'PY' || fail "the windows' pages"
import json, sys
from urllib.parse import urlsplit
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
documents = {urlsplit(e["url"]).path: e for e in events if e.get("event") == "document"}
for page in ("/", "/loading"):
    doc = documents.get(page)
    if doc is None:
        sys.exit(f"no page {page} was loaded: {sorted(documents)}")
    if doc.get("status") != 200 or "<title>Quorvel Go</title>" not in doc.get("body", ""):
        sys.exit(f"page {page} was not the embedded index.html: {doc.get('status')}")
scripts = [e for e in events if e.get("event") == "subresource" and urlsplit(e["url"]).path.startswith("/assets/")]
if not scripts or any(e.get("status") != 200 for e in scripts):
    sys.exit("the page's script bundle was not served: " + str([(e.get("event"), e.get("url"), e.get("status")) for e in events if "url" in e]))
PY

# Closing the windows ends the program: the server is stopped at exit and the
# exit code is 0.
[ "$(helper_run close-windows "Quorvel Go.exe")" = 2 ] || fail "could not ask both windows to close"
exited() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until 60 exited || fail "the program did not end after its windows closed"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" = 0 ] || { cat "$newest" >&2; fail "the program exited with $code"; }
server_gone() { ! helper_run alive "$server_pid"; }
wait_until 30 server_gone || fail "the server still runs after the program ended"
grep -qF 'INFO quorvel_command_lib: Received Exit' "$newest" || fail "no \"Received Exit\" in the log"
echo "ok: $newest"
