#!/usr/bin/env bash
# Cross-builds the Windows half (the libraries without the web view, their
# tests and "Quorvel Go.exe") with MinGW-w64 into $QUORVEL_BUILD_DIR-win,
# build-win/ by default. The Linux build in build/ is not touched. The first
# configure also fetches and builds the C libraries from Debian's source
# packages (cmake/windows_libraries.cmake), kept in build-win/windows-libraries/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build_dir="${QUORVEL_BUILD_DIR:-$here/build}-win"
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir"
