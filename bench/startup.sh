#!/usr/bin/env bash
# Time from process start to the end of the set-up hook (the first line of the
# start-up task, "Initializing Quorvel Go", which the hook spawns last), and
# the idle resident memory of the process two seconds later. Prints the
# median of N runs (default 9). Needs a display: run under xvfb-run.
set -euo pipefail
exe="${1:-$(dirname "$0")/../build/src/Quorvel Go}"
runs="${RUNS:-9}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

setup_ms=()
rss_kb=()
for i in $(seq "$runs"); do
  home="$tmp/run$i"
  mkdir -p "$home/data"
  start_ns=$(date +%s%N)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" NO_COLOR=1 \
    "$exe" >"$home/stdout" 2>&1 &
  pid=$!
  line=""
  for _ in $(seq 1000); do
    line=$(grep -h "Initializing Quorvel Go" "$home"/data/com.quorvel.go/logs/*.log 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.01
  done
  # The line's own UTC time stamp, to the microsecond.
  stamp=$(echo "$line" | awk '{print $1}')
  logged_ns=$(date -d "$stamp" +%s%N)
  setup_ms+=("$(( (logged_ns - start_ns) / 1000 ))")
  sleep 2
  rss_kb+=("$(awk '/VmRSS/ {print $2}' /proc/$pid/status)")
  kill -TERM "$pid"; wait "$pid" || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "start to end of set-up: median $(median "${setup_ms[@]}") us over $runs runs"
echo "idle resident memory:   median $(median "${rss_kb[@]}") KiB over $runs runs"
