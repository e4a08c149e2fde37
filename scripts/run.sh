#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build_dir="${QUORVEL_BUILD_DIR:-$here/build}"
exec "$build_dir/src/Quorvel Go" "$@"
