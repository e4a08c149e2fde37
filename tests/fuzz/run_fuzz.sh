#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang, then runs each one for a
# bounded time from its seed corpus. Any crash, sanitizer report or broken
# expectation ends the run with a failure.
#
#   run_fuzz.sh <source dir of tests/fuzz> <build dir> <clang++> <seconds per target>
set -euo pipefail
src="$1" build="$2" cxx="$3" seconds="$4"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$build" -j2 >/dev/null

for target in fuzz_wire_readers fuzz_command_args; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  seeds=("$src/corpus/$target")
  [ -d "${seeds[0]}" ] || seeds=()
  echo "== $target (${seconds}s)"
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -dict="$src/wire.dict" -artifact_prefix="$build/$target-" "$work" "${seeds[@]}" 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || { echo "$target failed with status $status"; exit 1; }
done
