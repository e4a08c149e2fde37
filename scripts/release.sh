#!/usr/bin/env bash
# Makes a release for this machine's target: builds the application, packs
# the application folder into the update archive (a gzip'd tar), signs it
# with minisign and writes the release feed that the updater reads.
#
#   scripts/release.sh -k SECRET_KEY -u URL_BASE [-s SERVER] [-n NOTES_FILE] [-o OUT_DIR]
#
#   -k  the minisign secret key of Quorvel Go releases (kept by whoever signs
#       releases, never in the repository); minisign asks for its password
#   -u  the address the archive will be served from, without the file name
#       (https://...)
#   -s  the agent server program to ship as quorvel-cli (default: the one the
#       build puts beside the executable)
#   -n  a text file with the release notes
#   -o  where the archive, its .minisig and latest-desktop.json go
#       (default: release/ in the build folder)
#
# The signature is checked against the public key in config/app.json before
# anything is written, so a release signed with another key never leaves
# this script.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '5,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

secret_key="" url_base="" server="" notes_file="" out_dir=""
while getopts "k:u:s:n:o:h" opt; do
  case "$opt" in
    k) secret_key="$OPTARG" ;;
    u) url_base="${OPTARG%/}" ;;
    s) server="$OPTARG" ;;
    n) notes_file="$OPTARG" ;;
    o) out_dir="$OPTARG" ;;
    *) usage ;;
  esac
done
[ -n "$secret_key" ] && [ -n "$url_base" ] || usage
[ -f "$secret_key" ] || { echo "no secret key at $secret_key" >&2; exit 1; }
case "$url_base" in https://*) ;; *) echo "the archive must be served over https" >&2; exit 1 ;; esac
command -v minisign >/dev/null || { echo "minisign is not installed (scripts/install-deps.sh)" >&2; exit 1; }

export QUORVEL_BUILD_DIR="${QUORVEL_BUILD_DIR:-$here/build-release}"
CMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "$here/scripts/build.sh"
build="$QUORVEL_BUILD_DIR/src"
out_dir="${out_dir:-$QUORVEL_BUILD_DIR/release}"
server="${server:-$build/quorvel-cli}"

version="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$here/config/app.json")"
pubkey="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["plugins"]["updater"]["pubkey"])' "$here/config/app.json")"
target="$(uname -s | tr 'A-Z' 'a-z')-$(uname -m)"
archive_name="quorvel-go-$version-$target.tar.gz"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
app="$work/app"
mkdir -p "$app" "$out_dir"
install -m 0755 "$build/Quorvel Go" "$app/Quorvel Go"
install -m 0755 "$server" "$app/quorvel-cli"
install -m 0755 "$build/quorvel-unit-init" "$app/quorvel-unit-init"
for tool in where wslpath; do
  [ -f "$build/$tool" ] && install -m 0755 "$build/$tool" "$app/$tool"
done

# Entries are relative to the application folder; owners are not kept.
tar --owner=0 --group=0 --numeric-owner -czf "$work/$archive_name" -C "$app" .

# The trusted comment is signed with the archive and names its release in
# the one form the updater accepts, "Quorvel Go <version> <target>": the
# updater installs the archive only when that version and target are the
# ones the feed offers it as, so an older signed archive cannot be offered as
# a newer release.
minisign -S -s "$secret_key" -m "$work/$archive_name" -x "$work/$archive_name.minisig" \
  -t "Quorvel Go $version $target"
echo "$pubkey" | base64 -d > "$work/release.pub"
minisign -V -H -p "$work/release.pub" -m "$work/$archive_name" -x "$work/$archive_name.minisig" >/dev/null || {
  echo "the signature does not verify with the public key in config/app.json: wrong secret key?" >&2
  exit 1
}

python3 - "$version" "$target" "$url_base/$archive_name" "$work/$archive_name.minisig" "$notes_file" \
  "$work/latest-desktop.json" <<'PY'
import base64, datetime, json, sys
version, target, url, sig_file, notes_file, out = sys.argv[1:]
feed = {
    "version": version,
    "notes": open(notes_file, encoding="utf-8").read().strip() if notes_file else "",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {target: {"url": url, "signature": base64.b64encode(open(sig_file, "rb").read()).decode()}},
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
PY

mv "$work/$archive_name" "$work/$archive_name.minisig" "$work/latest-desktop.json" "$out_dir/"
echo "release $version for $target in $out_dir:"
echo "  $archive_name -> $url_base/$archive_name"
echo "  latest-desktop.json -> the feed address in config/app.json"
