#!/usr/bin/env bash
# Start-up at the toolkit's floor: milliseconds from exec until Tavrin's brandColor (#2b3244) is
# on screen, beside an empty GTK 4 window of the same colour built here, the same window with the
# intro's emblem (what the first text costs) and the same window linked with WebKitGTK (what
# loading the engine's libraries costs). Programs run in turn, round after round, on the same
# display; prints each one's median and its ratio to the empty window's. Then what loading the
# libraries alone costs, exec to exit of an empty main.
#
# On a loaded machine the milliseconds vary by more than a font costs, so each program's main
# thread's CPU time when its frame showed (from /proc, read as soon as the pixel is seen) is
# given as well: it hardly moves with the load. It is read a few milliseconds after the frame, so
# it takes in the start of what comes next (Tavrin begins loading its web module then).
#
#   scripts/with-xvfb.sh bench/app/startup.sh [ROUNDS] [NAME=TAVRIN_BINARY ...]
#
# Without binaries it measures build-measure/src/tavrin (as bench/app/measure.sh builds it), or
# build/src/tavrin. Each Tavrin runs with a fresh home of its own; the intro does not need the
# network, so the home site does not matter here. Without a GPU (no /dev/dri/renderD*) the empty
# windows draw with cairo, as Tavrin does then.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-7}
shift || true
[ -n "${DISPLAY:-}" ] || { echo "run under scripts/with-xvfb.sh" >&2; exit 2; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cflags=$(pkg-config --cflags gtk4)
gcc -O2 -o "$work/pixelwait" "$root/bench/app/pixelwait.c" -lX11
# shellcheck disable=SC2046,SC2086
gcc -O2 $cflags -o "$work/empty" "$root/bench/app/empty_window.c" $(pkg-config --libs gtk4)
# shellcheck disable=SC2046,SC2086
gcc -O2 $cflags -DWITH_EMBLEM -o "$work/empty_emblem" "$root/bench/app/empty_window.c" $(pkg-config --libs gtk4)
# shellcheck disable=SC2046,SC2086
gcc -O2 $cflags -o "$work/empty_webkit" "$root/bench/app/empty_window.c" \
  -Wl,--no-as-needed $(pkg-config --libs webkitgtk-6.0 gtk4) -Wl,--as-needed

# What loading the libraries alone costs: programs that return from main at once, linked with
# GTK, GTK and gtkmm, GTK and WebKitGTK, and all three (as Tavrin is).
echo 'int main(void) { return 0; }' >"$work/nop.c"
nops=("gtk|gtk4" "gtk+gtkmm|gtkmm-4.0 gtk4" "gtk+webkit|webkitgtk-6.0 gtk4" "gtk+gtkmm+webkit|gtkmm-4.0 webkitgtk-6.0 gtk4")
for entry in "${nops[@]}"; do
  # shellcheck disable=SC2046
  gcc -O2 -o "$work/nop-${entry%%|*}" "$work/nop.c" -Wl,--no-as-needed $(pkg-config --libs ${entry#*|}) -lstdc++
done

programs=("empty|$work/empty" "empty+emblem|$work/empty_emblem" "empty+webkit|$work/empty_webkit")
if [ $# -gt 0 ]; then
  for arg in "$@"; do programs+=("${arg%%=*}|${arg#*=}"); done
elif [ -x "$root/build-measure/src/tavrin" ]; then
  programs+=("tavrin|$root/build-measure/src/tavrin")
else
  programs+=("tavrin|$root/build/src/tavrin")
fi

# The pixel must not be brandColor before a program starts: the root window shows then.
run_one() {  # NAME BINARY -> milliseconds, or nothing when it never showed; CPU ms to NAME.cpu
  local name=$1 bin=$2 t0 t1
  local home="$work/home-$name"
  mkdir -p "$home/Documents"
  t0=$(date +%s%3N)
  local renderer=${GSK_RENDERER:-}
  # The empty window draws as Tavrin does here: with cairo where there is no GPU.
  if [ -z "$renderer" ] && [ "${name#empty}" != "$name" ] && ! ls /dev/dri/renderD* >/dev/null 2>&1; then
    renderer=cairo
  fi
  GSK_RENDERER=$renderer HOME="$home" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$bin" >"$work/$name.log" 2>&1 &
  pid=$!
  if t1=$("$work/pixelwait" 300 300 2b3244 20000); then
    # The first field of schedstat is the nanoseconds the thread has run.
    cut -d' ' -f1 "/proc/$pid/task/$pid/schedstat" 2>/dev/null |
      awk '{ printf "%.1f\n", $1 / 1e6 }' >>"$work/$name.cpu" || true
    echo $((t1 - t0))
  fi
  # Let it finish starting (the engine after the intro's frame) so that a run does not end a
  # half-started program, then end it and wait until its window is gone.
  sleep 0.5
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  sleep 0.3
}

median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "NA"; else print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

echo "rounds: $rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg); GSK_RENDERER=${GSK_RENDERER:-unset}"
# One warm-up each: the first start after a build reads everything from disk.
for entry in "${programs[@]}"; do run_one "${entry%%|*}" "${entry#*|}" >/dev/null; done
rm -f "$work"/*.cpu
for r in $(seq "$rounds"); do
  for entry in "${programs[@]}"; do
    name=${entry%%|*}
    ms=$(run_one "$name" "${entry#*|}")
    echo "${ms:-never}" >>"$work/$name.ms"
    printf '%s ' "$name=${ms:-never}"
  done
  echo " (round $r)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for entry in "${nops[@]}"; do
  name=${entry%%|*}
  for _ in $(seq 21); do
    t0=$(date +%s%N)
    "$work/nop-$name"
    echo $((($(date +%s%N) - t0) / 100000))  # tenths of a millisecond
  done | median | awk -v n="$name" '{ printf "exec to exit, libraries only: %-18s %6.1f ms (median of 21)\n", n, $1 / 10 }'
done
cpubase=$(median <"$work/empty.cpu")
for entry in "${programs[@]}"; do
  name=${entry%%|*}
  m=$(median <"$work/$name.cpu")
  awk -v n="$name" -v m="$m" -v b="$cpubase" -v all="$(tr '\n' ' ' <"$work/$name.cpu")" \
    'BEGIN { printf "%-14s main thread CPU at the frame: median %6.1f ms   ratio to empty %5.2f   runs: %s\n", n, m, m / b, all }'
done
base=$(grep -v never "$work/empty.ms" | median)
for entry in "${programs[@]}"; do
  name=${entry%%|*}
  m=$(grep -v never "$work/$name.ms" | median)
  awk -v n="$name" -v m="$m" -v b="$base" -v all="$(tr '\n' ' ' <"$work/$name.ms")" \
    'BEGIN { printf "%-14s median %6s ms   ratio to empty %5.2f   runs: %s\n", n, m, m / b, all }'
done
