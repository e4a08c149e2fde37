#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing
# Quorvel Go needs. Safe to run again: apt and npm skip what is already there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev nlohmann-json3-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libbrotli-dev libsodium-dev libcpp-httplib-dev libssl-dev libarchive-dev minisign
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils python3 dbus-daemon
  # The Windows cross build and its tests under Wine (scripts/build-win.sh);
  # dpkg-dev and the autotools fetch and build the Debian source packages of
  # the libraries it cross-builds (cmake/windows_libraries.cmake).
  g++-mingw-w64-x86-64-posix googletest wine wine64 dpkg-dev autoconf automake libtool
  nodejs
)

# The Windows build fetches Debian's source packages with `apt-get source`,
# which needs deb-src entries: the machine's own mirrors and suites, added
# beside its binary entries once.
update=0
if ! grep -qrsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/quorvel-deb-src.sources >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
  fi
  update=1
fi
# The entries may be there while their index was never fetched.
[ -n "$(apt-cache showsrc --only-source zlib 2>/dev/null)" ] || update=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm usually ships inside the machine's nodejs package; only ask Debian for it
# when it is missing.
command -v npm >/dev/null 2>&1 || missing+=(npm)
export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ] || [ "$update" -eq 1 ]; then
  $sudo apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web interface's packages, exactly as package-lock.json pins them.
if [ -f "$here/web/package-lock.json" ]; then
  if [ ! -d "$here/web/node_modules" ] || [ "$here/web/package-lock.json" -nt "$here/web/node_modules/.package-lock.json" ]; then
    (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
