#!/usr/bin/env bash
# Whole-process start-up and idle-memory comparison of the application with
# a bare WebKitGTK window (build/bench/bare_webview) showing the same page.
#
# For N runs (default 7, RUNS=n) of each side, in a fresh temporary home:
#   (a) process start -> first paint of the main window, for both, and the
#       ratio application / bare;
#   (b) process start -> "Loading done" (the application), as a ratio to the
#       bare first paint;
#   (c) the idle memory of the whole process tree ~3 s after first paint
#       (IDLE_S=n): Pss from /proc/<pid>/smaps_rollup (shared pages split
#       between the processes that map them, so the sum over a tree counts
#       every page once) and, for reference, the sum of VmRSS. The
#       application's tree is split into the shell's own processes (the
#       shell and its WebKit processes) and the stand-in server's subtree.
#
# "First paint" is the first requestAnimationFrame callback after the page's
# DOMContentLoaded, reported by the same user script on both sides: the bare
# program prints its wall-clock time, the application logs "first paint"
# (debug, target framework::window) for the web view labelled "main".
# "Process start" is the wall-clock time taken just before the launch.
#
# BASELINE_APP=path adds a second build of the application (for instance
# the one before a change), measured in the same runs beside the
# application, against the same bare first paint (the two take turns at
# going first).
#
# The first-paint report also carries the page's own timeline, from which
#   (d) process start -> the navigation's start in the web process, and the
#       navigation's start -> first paint (the page's own start)
# are printed beside (a), to tell the time before the page from the page's.
#
# The same script also reports the first content paint: the end of the
# first frame in which the page's body has text (the first paint may still
# show an empty page, while the page renders its content in a later task).
#   (e) process start -> content paint, for both, its ratio, and the
#       navigation's start -> content paint.
#
# Medians are printed. Run under xvfb-run -a from the repository root:
#   xvfb-run -a bench/first_paint.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
app="${APP:-$build/src/Quorvel Go}"
baseline="${BASELINE_APP:-}"
bare="${BARE:-$build/bench/bare_webview}"
runs="${RUNS:-7}"
idle_s="${IDLE_S:-3}"
tmp="$(mktemp -d)"
child=""
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then kill -TERM "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# A field of the page's timeline (first_paint_probe.js) in a line: its value.
page_field() { echo "$1" | grep -o "\"$2\":[0-9]*" | head -n1 | cut -d: -f2; }
# "<start -> navigation us> <navigation -> first frame us>" from a line with
# the page's timeline and the launch time in nanoseconds; nothing from a
# build whose report has no timeline.
page_split() {
  local nav frame
  nav=$(page_field "$1" navigation); frame=$(page_field "$1" frame)
  if [ -n "$nav" ] && [ -n "$frame" ]; then echo "$(( nav * 1000 - $2 / 1000 )) $(( frame * 1000 ))"; fi
}

# A log line's own UTC time stamp (its first field) in nanoseconds.
stamp_ns() { date -d "$(echo "$1" | awk '{print $1}')" +%s%N; }

# Every descendant of a process, depth first, one pid a line.
descendants() {
  local pid kid
  for pid in "$@"; do
    for kid in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      echo "$kid"
      descendants "$kid"
    done
  done
}

# "<pss KiB> <rss KiB>" summed over the given pids.
memory_of() {
  local pss=0 rss=0 pid p r
  for pid in "$@"; do
    p=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    r=$(awk '/^VmRSS:/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0)
    pss=$((pss + ${p:-0})); rss=$((rss + ${r:-0}))
  done
  echo "$pss $rss"
}

# Waits (up to 60 s) until the command prints something; prints it.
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

# One line a process of the tree, on standard error.
print_tree() {
  local pid
  for pid in "$1" $(descendants "$1"); do
    echo "  $pid (parent $(awk '/^PPid:/ {print $2}' /proc/"$pid"/status)) $(cat /proc/"$pid"/comm): Pss $(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup) KiB, VmRSS $(awk '/^VmRSS:/ {print $2}' /proc/"$pid"/status) KiB" >&2
  done
}

stop_child() { kill -TERM "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; child=""; }

bare_paint=(); bare_pss=(); bare_rss=()
# Per application build ("app", and "baseline" when BASELINE_APP is given):
# space-separated values of every run.
bare_nav=(); bare_page=(); bare_content=(); bare_content_page=()
declare -A nav_at page_time paint done_at paint_ratio done_ratio shell_pss shell_rss server_pss server_rss
declare -A content content_page content_ratio

# One start of an application build: first paint, content paint, "Loading
# done" and idle memory, recorded under `label`.
measure_app() {
  local label="$1" program="$2" i="$3" home logs line paint_ms content_ms done_ms nav_us page_us kid pid pss rss
  home="$tmp/$label$i"; mkdir -p "$home/data/quorvel-go" "$home/config"
  echo db >"$home/data/quorvel-go/quorvel.db"
  logs="$home/data/com.quorvel.go/logs"
  start=$(now_ns)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" NO_COLOR=1 \
    QUORVEL_LOG=quorvel_command_lib=debug,framework=debug "$program" >"$home/stdout" 2>&1 &
  child=$!
  line=$(wait_for grep -h "first paint.*label=main" -r "$logs")
  paint_ms=$(( ($(stamp_ns "$line") - start) / 1000 ))
  read -r nav_us page_us < <(page_split "$line" "$start") || true
  if [ -n "$nav_us" ]; then nav_at[$label]+="$nav_us "; page_time[$label]+="$page_us "; fi
  line=$(wait_for grep -h "content paint.*label=main" -r "$logs")
  content_ms=$(( ($(stamp_ns "$line") - start) / 1000 ))
  content[$label]+="$content_ms "
  content_page[$label]+="$(page_field "$line" contentFrame)000 "
  content_ratio[$label]+="$(awk -v a="$content_ms" -v b="$bare_content_ms" 'BEGIN {printf "%.3f", a / b}') "
  line=$(wait_for grep -h "Loading done" -r "$logs")
  done_ms=$(( ($(stamp_ns "$line") - start) / 1000 ))
  paint[$label]+="$paint_ms "; done_at[$label]+="$done_ms "
  paint_ratio[$label]+="$(awk -v a="$paint_ms" -v b="$bare_ms" 'BEGIN {printf "%.3f", a / b}') "
  done_ratio[$label]+="$(awk -v a="$done_ms" -v b="$bare_ms" 'BEGIN {printf "%.3f", a / b}') "
  sleep "$idle_s"
  # The stand-in server is the process named quorvel-cli (the shell starts
  # it through its unit's init, quorvel-unit-init); its subtree is the server's,
  # everything else below the shell (the init, the WebKit processes) is
  # the shell's own.
  server_pids=()
  for kid in $(descendants "$child"); do
    if [ "$(cat /proc/"$kid"/comm 2>/dev/null)" = "quorvel-cli" ]; then server_pids+=("$kid" $(descendants "$kid")); fi
  done
  shell_pids=()
  for pid in "$child" $(descendants "$child"); do
    [[ " ${server_pids[*]} " == *" $pid "* ]] || shell_pids+=("$pid")
  done
  read -r pss rss < <(memory_of "${shell_pids[@]}")
  shell_pss[$label]+="$pss "; shell_rss[$label]+="$rss "
  read -r pss rss < <(memory_of "${server_pids[@]}")
  server_pss[$label]+="$pss "; server_rss[$label]+="$rss "
  if [ "$i" = 1 ]; then
    echo "run 1, $label process tree:" >&2
    print_tree "$child"
  fi
  stop_child
  echo "run $i: $label paint ${paint_ms} us, loading done ${done_ms} us" >&2
}

labels=(app)
[ -n "$baseline" ] && labels=(baseline app)

for i in $(seq "$runs"); do
  # The bare web view.
  home="$tmp/bare$i"; mkdir -p "$home/data" "$home/config"
  start=$(now_ns)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" "$bare" >"$home/stdout" 2>"$home/stderr" &
  child=$!
  line=$(wait_for grep -h "^first paint" "$home/stdout")
  painted=$(echo "$line" | awk '{print $3}')
  bare_ms=$(( (painted - start) / 1000 ))
  read -r nav_us page_us < <(page_split "$line" "$start") || true
  if [ -n "$nav_us" ]; then bare_nav+=("$nav_us"); bare_page+=("$page_us"); fi
  bare_paint+=("$bare_ms")
  line=$(wait_for grep -h "^content paint" "$home/stdout")
  bare_content_ms=$(( ($(echo "$line" | awk '{print $3}') - start) / 1000 ))
  bare_content+=("$bare_content_ms"); bare_content_page+=("$(page_field "$line" contentFrame)000")
  sleep "$idle_s"
  read -r pss rss < <(memory_of "$child" $(descendants "$child"))
  bare_pss+=("$pss"); bare_rss+=("$rss")
  if [ "$i" = 1 ]; then echo "run 1, bare process tree:" >&2; print_tree "$child"; fi
  stop_child
  echo "run $i: bare paint ${bare_ms} us" >&2

  # The application (and the baseline build), with an existing database
  # (no migration), each measured against this run's bare first paint.
  # With a baseline, the two builds take turns at going first.
  order=("${labels[@]}")
  [ $((i % 2)) = 0 ] && [ -n "$baseline" ] && order=(app baseline)
  for label in "${order[@]}"; do
    program="$app"; [ "$label" = baseline ] && program="$baseline"
    measure_app "$label" "$program" "$i"
  done
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.1f ms", us / 1000}'; }
mib() { awk -v kib="$1" 'BEGIN {printf "%.1f MiB", kib / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

bp=$(median "${bare_paint[@]}"); bc=$(median "${bare_content[@]}")
bpss=$(median "${bare_pss[@]}"); brss=$(median "${bare_rss[@]}")
echo "medians over $runs runs each"
echo "bare web view: first paint $(ms "$bp") (navigation start $(ms "$(median "${bare_nav[@]}")"), then the page $(ms "$(median "${bare_page[@]}")")); content paint $(ms "$bc") (the page $(ms "$(median "${bare_content_page[@]}")")); idle tree Pss $(mib "$bpss") (VmRSS $(mib "$brss"))"
for label in "${labels[@]}"; do
  # shellcheck disable=SC2086
  {
    ap=$(median ${paint[$label]}); ad=$(median ${done_at[$label]})
    spss=$(median ${shell_pss[$label]}); srss=$(median ${shell_rss[$label]})
    vpss=$(median ${server_pss[$label]}); vrss=$(median ${server_rss[$label]})
    pr=$(median ${paint_ratio[$label]}); dr=$(median ${done_ratio[$label]})
    ac=$(median ${content[$label]}); cr=$(median ${content_ratio[$label]}); cpage=$(median ${content_page[$label]})
  }
  name="application"; [ "$label" = baseline ] && name="baseline ($baseline)"
  echo "$name:"
  echo "(a) start -> first paint: $(ms "$ap"); ratio of medians $(ratio "$ap" "$bp"), median of per-run ratios $pr (target <= 1.05)"
  [ -n "${nav_at[$label]:-}" ] && echo "(d) start -> navigation start $(ms "$(median ${nav_at[$label]})"), navigation start -> first paint $(ms "$(median ${page_time[$label]})")"
  echo "(e) start -> content paint: $(ms "$ac"); ratio of medians $(ratio "$ac" "$bc"), median of per-run ratios $cr; navigation start -> content paint $(ms "$cpage")"
  echo "(b) start -> Loading done: $(ms "$ad"); ratio to bare first paint $(ratio "$ad" "$bp"), median of per-run ratios $dr (target <= 1.15)"
  echo "(c) idle memory after ${idle_s} s, Pss (VmRSS sum):"
  echo "    shell + WebKit: $(mib "$spss") ($(mib "$srss"))"
  echo "    server:         $(mib "$vpss") ($(mib "$vrss"))"
  echo "    total:          $(mib $((spss + vpss))) ($(mib $((srss + vrss))))"
  echo "    shell's own / bare: Pss $(ratio "$spss" "$bpss"), VmRSS $(ratio "$srss" "$brss") (target <= 1.05)"
done
