#!/usr/bin/env bash
# Builds everything and runs every test suite. Tests that need a display get
# one from Xvfb, started here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The tests always run against a release build.
QUORVEL_DEV_BUILD=0 "$here/scripts/build.sh"
build_dir="${QUORVEL_BUILD_DIR:-$here/build}"
cd "$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
