#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
if [ "${QUORVEL_DEV_BUILD:-0}" = "1" ]; then default_dir="$here/build-dev"; else default_dir="$here/build"; fi
build_dir="${QUORVEL_BUILD_DIR:-$default_dir}"
exec "$build_dir/src/Quorvel Go" "$@"
