#!/usr/bin/env bash
# "Quorvel Go.exe" starts under Wine, writes its log file in the user's
# local application data and ends with exit code 0; its resources hold the
# version, the icon group and the manifest.
#
#   executable_test.sh EXE WINEPREFIX WINE_RUN
set -euo pipefail
exe="$1"
export WINEPREFIX="$2"
wine_run="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The prefix may not exist yet (it is made on the first program's start).
logs=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/com.quorvel.go/logs' -type d 2>/dev/null | head -1 || true)
before=$( [ -n "$logs" ] && ls "$logs" | wc -l || echo 0)

"$wine_run" "$exe" >/dev/null || fail "the program exited with $?"

logs=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/com.quorvel.go/logs' -type d | head -1)
[ -n "$logs" ] || fail "no log folder in the local application data"
after=$(ls "$logs" | wc -l)
[ "$after" -gt "$before" ] || fail "no new log file in $logs"
newest=$(ls -t "$logs"/quorvel-desktop_*.log | head -1)
grep -q 'INFO quorvel_command_lib: Quorvel Go 4.2.1 started' "$newest" || fail "no start line in $newest"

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
echo "ok: $newest"
