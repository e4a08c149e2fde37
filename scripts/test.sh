#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build (tests that
# need a display get one from Xvfb, started here), then the Windows cross
# build's tests under Wine. Arguments go to both ctest runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The tests always run against a release build.
QUORVEL_DEV_BUILD=0 "$here/scripts/build.sh"
"$here/scripts/build-win.sh"
build_dir="${QUORVEL_BUILD_DIR:-$here/build}"
status=0
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@") || status=$?
(cd "$build_dir-win" && ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@") || status=$?
exit "$status"
