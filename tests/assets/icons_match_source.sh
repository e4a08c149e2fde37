#!/usr/bin/env bash
# The committed icon files must be exactly what the icon script draws: a
# change to the drawing that was not run again, or an icon edited by hand,
# fails here.
set -euo pipefail
icons="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
python3 "$icons/make_icons.py" --out "$out"
status=0
for f in default-32x32.rgba prod/32x32.png prod/128x128.png prod/128x128@2x.png prod/icon.ico prod/icon.icns; do
  if ! cmp -s "$icons/$f" "$out/$f"; then
    echo "config/icons/$f differs from what make_icons.py draws" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "6 icon files match their source"
exit "$status"
