#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
# QUORVEL_DEV_BUILD=1 makes a development build (pages from the web
# development server) in a folder of its own, so that it never mixes with a
# release build.
if [ "${QUORVEL_DEV_BUILD:-0}" = "1" ]; then
  dev=ON
  build_dir="${QUORVEL_BUILD_DIR:-$here/build-dev}"
else
  dev=OFF
  build_dir="${QUORVEL_BUILD_DIR:-$here/build}"
fi
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUORVEL_DEV_BUILD="$dev" >/dev/null
cmake --build "$build_dir"
