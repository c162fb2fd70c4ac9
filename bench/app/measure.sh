#!/usr/bin/env bash
# Whole-process figures of Tavrin beside WebKitGTK's MiniBrowser and Chromium in app mode, on
# the same loopback https page: time from exec to the page on screen, total PSS of the process
# tree once the page has loaded, and CPU used by the tree over idle seconds (and by each of its
# processes that used any, to tell where it went).
#
#   scripts/with-xvfb.sh bench/app/measure.sh [ROUNDS] [IDLE_SECONDS] [PAGE]
#
# Memory and CPU are read once the page has settled (SETTLE seconds after it showed, default 10):
# WebKit fades a scrollable page's overlay scrollbars for a few seconds after a load, and that
# animation is not idle time.
# PAGE is "static" (default) or "animated" (a small CSS animation). Runs as root: it trusts the
# throw-away certificate of the loopback site in the system store for the duration of the run
# (removed on exit). Each program runs once to warm its caches, then ROUNDS times measured.
# MEASURE_PORT (default 8443) is the loopback site's port; MEASURE_BUILD the build directory;
# MEASURE_ALSO more Tavrin binaries built for the same site, as "NAME=BINARY ...";
# MEASURE_ONLY the programs to run, as a pattern of names ("tavrin|chromium"); MEASURE_THREADS=1
# also lists the idle CPU of each thread that used any (the process's own line is all of its
# threads together).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
idle=${2:-10}
page=${3:-static}
port=${MEASURE_PORT:-8443}  # set it where 8443 is taken
url="https://127.0.0.1:$port/"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f /usr/local/share/ca-certificates/tavrin-measure.crt
  update-ca-certificates --fresh >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || { echo "run under scripts/with-xvfb.sh" >&2; exit 2; }

# The site: a page that is green all over, so "on screen" is one pixel's colour.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
mkdir -p "$work/site"
if [ "$page" = animated ]; then
  extra='<div style="width:40px;height:40px;background:#fff;animation:spin 1s linear infinite"></div>
<style>@keyframes spin{from{transform:rotate(0)}to{transform:rotate(360deg)}}</style>'
else
  extra='<p>Static page.</p>'
fi
cat >"$work/site/index.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><title>Loopback</title></head>
<body style="margin:0;background:#00c853;height:100vh">$extra</body></html>
HTML
python3 - "$work" "$port" <<'PY' &
import http.server, ssl, sys, functools
work, port = sys.argv[1], int(sys.argv[2])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=work + "/site")
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(work + "/cert.pem", work + "/key.pem")
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
PY
pids+=($!)
cp "$work/cert.pem" /usr/local/share/ca-certificates/tavrin-measure.crt
update-ca-certificates >/dev/null 2>&1

# Tavrin built with the loopback page as its home site (in MEASURE_BUILD, default build-measure).
build=${MEASURE_BUILD:-$root/build-measure}
# A build directory that exists keeps its own settings (a change of build type would rebuild it
# all); only the home site is set.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DTAVRIN_HOME_URL="$url" >/dev/null || true
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF -DTAVRIN_HOME_URL="$url" >/dev/null || true
fi
nice -n 5 cmake --build "$build" --target tavrin -j 2 >/dev/null || echo "tavrin did not build" >&2
pixelwait="$work/pixelwait"
gcc -O2 -o "$pixelwait" "$root/bench/app/pixelwait.c" -lX11

tree_pids() {  # the process and all its descendants
  local all=("$1") frontier=("$1") next
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for p in "${frontier[@]}"; do
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next+=("$c"); all+=("$c"); done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}
tree_pss_kib() {
  local sum=0 v
  for p in $(tree_pids "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
tree_ticks() {
  local sum=0 t
  for p in $(tree_pids "$1"); do
    t=$(awk '{print $14 + $15}' /proc/"$p"/stat 2>/dev/null || echo 0)
    sum=$((sum + ${t:-0}))
  done
  echo "$sum"
}

tree_ticks_each() {  # one line a process (a thread with MEASURE_THREADS=1): ID NAME TICKS
  local p t
  for p in $(tree_pids "$1"); do
    printf '%s %s %s\n' "$p" "$(tr -d ' ' </proc/"$p"/comm 2>/dev/null || echo gone)" \
      "$(awk '{print $14 + $15}' /proc/"$p"/stat 2>/dev/null || echo 0)"
    [ "${MEASURE_THREADS:-0}" = 1 ] || continue
    for t in /proc/"$p"/task/*; do
      [ "${t##*/}" = "$p" ] && continue
      printf '%s/%s %s %s\n' "$p" "${t##*/}" "$(tr -d ' ' <"$t"/comm 2>/dev/null || echo gone)" \
        "$(awk '{print $14 + $15}' "$t"/stat 2>/dev/null || echo 0)"
    done
  done
}

run_one() {  # NAME MEASURE(0/1) COMMAND...
  local name=$1 measure=$2
  shift 2
  local t0 t1 pid pss c0 c1
  t0=$(date +%s%3N)
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  # Tavrin first shows its intro for one second after its first frame, then fades the page in
  # over 300 ms: report how long after the fade ended the page was on screen.
  local tintro=""
  if [[ $name == tavrin* ]]; then tintro=$("$pixelwait" 300 300 2b3244 20000 || true); fi
  if ! t1=$("$pixelwait" 300 300 00c853 20000); then
    echo "$name: page never showed (intro at ${tintro:-never}); log: $(tail -3 "$work/$name.log")" >&2
    kill "$pid"; wait "$pid" 2>/dev/null || true
    return
  fi
  sleep "${SETTLE:-10}"
  pss=$(tree_pss_kib "$pid")
  c0=$(tree_ticks "$pid")
  tree_ticks_each "$pid" >"$work/ticks0"
  sleep "$idle"
  c1=$(tree_ticks "$pid")
  tree_ticks_each "$pid" >"$work/ticks1"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sleep 1
  if [ "$measure" = 1 ] && [ -n "$tintro" ]; then
    echo "$name: intro on screen at $((tintro - t0)) ms; page $((t1 - tintro - 1300)) ms after the fade ended"
  fi
  if [ "$measure" = 1 ]; then
    awk -v n="$name" -v ms=$((t1 - t0)) -v pss="$pss" -v ticks=$((c1 - c0)) -v idle="$idle" \
      -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%-12s %6d ms to page   %7.1f MiB PSS   %5.2f %% CPU idle\n", n, ms, pss / 1024, 100 * ticks / hz / idle }'
    # Where the idle time went, process by process (those that used any).
    awk -v hz="$(getconf CLK_TCK)" -v idle="$idle" '
      NR == FNR { before[$1] = $3; next }
      { d = $3 - before[$1]; if (d > 0) printf "    %-22s %5.2f %% CPU idle\n", $2 " (" $1 ")", 100 * d / hz / idle }
    ' "$work/ticks0" "$work/ticks1"
  fi
}

export HOME="$work/home"
mkdir -p "$HOME/Documents"
chromium_dir="$work/chromium"
programs=()
[ -x "$build/src/tavrin" ] && programs+=("tavrin|$build/src/tavrin")
# More Tavrin binaries built with the same home site, as NAME=BINARY words (an earlier build, say).
for extra in ${MEASURE_ALSO:-}; do programs+=("${extra%%=*}|${extra#*=}"); done
programs+=(
  "minibrowser|/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser $url"
)
if command -v chromium >/dev/null; then
  programs+=("chromium|chromium --no-sandbox --app=$url --user-data-dir=$chromium_dir --window-position=0,0 --window-size=1024,768 --no-first-run --disable-background-networking --disable-component-update --disable-sync --disable-quic --ignore-certificate-errors")
fi
echo "page: $page; rounds: $rounds; idle window: ${idle}s"
for entry in "${programs[@]}"; do
  name=${entry%%|*}
  [[ $name =~ ^(${MEASURE_ONLY:-.*})$ ]] || continue
  read -r -a cmd <<<"${entry#*|}"
  run_one "$name" 0 "${cmd[@]}"  # warm-up
  for _ in $(seq "$rounds"); do run_one "$name" 1 "${cmd[@]}"; done
done
