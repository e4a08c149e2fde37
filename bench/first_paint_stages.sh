#!/usr/bin/env bash
# Where the time goes from launch to the main window's first frame: the
# stages of one start of the application (and of build/bench/bare_webview
# for comparison), as medians over RUNS runs (default 5).
#
# Each start runs under strace, which records only a few system calls with
# their wall-clock times (seccomp filtering, so the rest of the process runs
# at full speed): the program's exec, the first SIGPIPE set-up (the first
# thing main() does), the connection to the X server (GTK's start), the bind
# of the single-instance socket, the execs of
# WebKit's network and web processes and of the server. The application's
# own debug log adds "Initializing Quorvel Go", "Spawning sidecar",
# "window created label=main", "first paint label=main" and "Loading done".
# strace slows the processes that it follows a little; the stages are for
# seeing where the time goes, bench/first_paint.sh gives the figures.
#
# BASELINE_APP=path adds a second build of the application (for instance
# the one before a change), measured in the same runs, alternating.
#
# Run under xvfb-run -a from the repository root:
#   xvfb-run -a bench/first_paint_stages.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
app="${APP:-$build/src/Quorvel Go}"
baseline="${BASELINE_APP:-}"
bare="${BARE:-$build/bench/bare_webview}"
runs="${RUNS:-5}"
tmp="$(mktemp -d)"
child=""
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then stop_traced; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# A log line's own UTC time stamp (its first field) in nanoseconds.
stamp_ns() { date -d "$(echo "$1" | awk '{print $1}')" +%s%N; }

wait_for() {
  local out
  for _ in $(seq 6000); do
    out=$("$@" 2>/dev/null || true)
    if [ -n "$out" ]; then echo "$out"; return 0; fi
    sleep 0.01
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

# Ends the traced program (strace's child); strace ends with it.
stop_traced() {
  local kid
  for kid in $(cat /proc/"$child"/task/*/children 2>/dev/null); do kill -TERM "$kid" 2>/dev/null || true; done
  wait "$child" 2>/dev/null || true
  child=""
}

trace=(strace -f -ttt -qq --seccomp-bpf -e trace=execve,rt_sigaction,connect,bind -e signal=none)

# The first traced call matching an awk pattern, as milliseconds after the
# launch (empty when there is none).
mark() {
  local file="$1" pattern="$2" start="$3"
  awk -v start="$start" "$pattern"' { printf "%.1f\n", ($2 * 1000000000 - start) / 1000000; exit }' "$file"
}
# A log line's time stamp as milliseconds after the launch.
log_mark() {
  local logs="$1" text="$2" start="$3" line
  line=$(grep -h -m1 "$text" -r "$logs" 2>/dev/null || true)
  [ -n "$line" ] || return 0
  awk -v a="$(stamp_ns "$line")" -v s="$start" 'BEGIN {printf "%.1f\n", (a - s) / 1000000}'
}

declare -A stages
add() { stages["$1|$2"]+="${3:-} "; }

run_app() {
  local label="$1" program="$2" i="$3" home logs start out
  home="$tmp/$label$i"; mkdir -p "$home/data/quorvel-go" "$home/config"
  echo db >"$home/data/quorvel-go/quorvel.db"
  logs="$home/data/com.quorvel.go/logs"
  out="$home/strace"
  start=$(now_ns)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" NO_COLOR=1 \
    QUORVEL_LOG=quorvel_command_lib=debug,framework=debug "${trace[@]}" -o "$out" "$program" >"$home/stdout" 2>&1 &
  child=$!
  wait_for grep -h "first paint.*label=main" -r "$logs" >/dev/null
  wait_for grep -h "Loading done" -r "$logs" >/dev/null
  sleep 0.5
  stop_traced
  add "$label" "exec" "$(mark "$out" '/execve\(/' "$start")"
  add "$label" "main() starts" "$(mark "$out" '/rt_sigaction\(SIGPIPE/' "$start")"
  add "$label" "X server connected (GTK)" "$(mark "$out" '/connect\(.*X11-unix/' "$start")"
  add "$label" "single-instance socket bound" "$(mark "$out" '/bind\(.*sun_path=/' "$start")"
  add "$label" "\"Initializing Quorvel Go\"" "$(log_mark "$logs" "Initializing Quorvel Go" "$start")"
  add "$label" "network process exec" "$(mark "$out" '/execve\(.*WebKitNetworkProcess/' "$start")"
  add "$label" "web process exec" "$(mark "$out" '/execve\(.*WebKitWebProcess/' "$start")"
  add "$label" "\"Spawning sidecar\"" "$(log_mark "$logs" "Spawning sidecar" "$start")"
  add "$label" "server exec" "$(mark "$out" '/execve\(.*quorvel-cli.*"serve"/' "$start")"
  add "$label" "\"window created label=main\"" "$(log_mark "$logs" "window created.*label=main" "$start")"
  add "$label" "\"Loading done\"" "$(log_mark "$logs" "Loading done" "$start")"
  add "$label" "first paint" "$(log_mark "$logs" "first paint.*label=main" "$start")"
}

run_bare() {
  local i="$1" home start out painted
  home="$tmp/bare$i"; mkdir -p "$home/data" "$home/config"
  out="$home/strace"
  start=$(now_ns)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" "${trace[@]}" -o "$out" "$bare" \
    >"$home/stdout" 2>"$home/stderr" &
  child=$!
  painted=$(wait_for awk '/^first paint/ {print $3}' "$home/stdout")
  sleep 0.5
  stop_traced
  add bare "exec" "$(mark "$out" '/execve\(/' "$start")"
  add bare "X server connected (GTK)" "$(mark "$out" '/connect\(.*X11-unix/' "$start")"
  add bare "network process exec" "$(mark "$out" '/execve\(.*WebKitNetworkProcess/' "$start")"
  add bare "web process exec" "$(mark "$out" '/execve\(.*WebKitWebProcess/' "$start")"
  add bare "first paint" "$(awk -v a="$painted" -v s="$start" 'BEGIN {printf "%.1f\n", (a - s) / 1000000}')"
}

labels=(bare app)
[ -n "$baseline" ] && labels=(bare baseline app)
for i in $(seq "$runs"); do
  run_bare "$i"
  [ -n "$baseline" ] && run_app baseline "$baseline" "$i"
  run_app app "$app" "$i"
  echo "run $i done" >&2
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }
order=("exec" "main() starts" "X server connected (GTK)" "single-instance socket bound"
  "\"Initializing Quorvel Go\"" "network process exec" "web process exec" "\"Spawning sidecar\"" "server exec"
  "\"window created label=main\"" "\"Loading done\"" "first paint")
printf '%-32s' "stage (ms after launch, median of $runs)"
for l in "${labels[@]}"; do printf '%12s' "$l"; done
echo
for s in "${order[@]}"; do
  printf '%-32s' "$s"
  for l in "${labels[@]}"; do
    # shellcheck disable=SC2086
    printf '%12s' "$(median ${stages["$l|$s"]:-})"
  done
  echo
done
