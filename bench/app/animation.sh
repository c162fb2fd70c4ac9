#!/usr/bin/env bash
# What drawing an animated page costs: Tavrin, Chromium in app mode and WebKitGTK's MiniBrowser,
# run in turn on the same loopback https pages. Each page counts its requestAnimationFrame
# callbacks and posts the count to the loopback server every second, so every program is seen
# to draw; CPU is the whole process tree plus the X server over WINDOW seconds once the page has
# settled. Prints one row a run, then each program's median and spread per page.
#
#   scripts/with-xvfb.sh bench/app/animation.sh [ROUNDS] [PAGES] [NAME=COMMAND ...]
#
# PAGES is a comma list of spinner (a 40-px square turned by a CSS transform), block (opacity and
# transform of a 600x400 block), canvas (300 circles moving on a 2D canvas) and text (a long
# text page scrolled by script each frame); default all four. Without NAME=COMMAND it runs
# tavrin, chromium (when installed) and minibrowser; a COMMAND may start with environment
# settings (`tavrin-gl=GSK_RENDERER=gl tavrin`); the words `tavrin` and `minibrowser` stand for
# the programs, the page's address is added to MiniBrowser and Chromium. Runs as root: it trusts
# the throw-away certificate of the loopback site in the system store for the run (removed on
# exit). Tavrin is built in ANIM_BUILD (default build-measure) with the loopback site as its
# home; ANIM_PORT (default 8462), SETTLE (default 5) and WINDOW (default 10) seconds. With
# PERF_DIR set, each measured window is also recorded with `perf record -g` over the process tree
# and the X server into PERF_DIR/PAGE-NAME-N.data (perf's own cost then shows in the figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
pages=${2:-spinner,block,canvas,text}
shift 2 || shift $# || true
port=${ANIM_PORT:-8462}
settle=${SETTLE:-5}
window=${WINDOW:-10}
url="https://127.0.0.1:$port/"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f /usr/local/share/ca-certificates/tavrin-animation.crt
  update-ca-certificates --fresh >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || { echo "run under scripts/with-xvfb.sh" >&2; exit 2; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
mkdir -p "$work/site"

# Every page counts its frames the same way.
counter='<script>
let frames = 0;
function tick() { frames++; requestAnimationFrame(tick); }
requestAnimationFrame(tick);
setInterval(() => fetch("/frames", {method: "POST", body: performance.now() + " " + frames}), 1000);
</script>'
cat >"$work/site/spinner.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><title>Spinner</title></head>
<body style="margin:0;background:#00c853">
<div style="width:40px;height:40px;margin:40px;background:#fff;animation:spin 1s linear infinite"></div>
<style>@keyframes spin{from{transform:rotate(0)}to{transform:rotate(360deg)}}</style>$counter</body></html>
HTML
cat >"$work/site/block.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><title>Block</title></head>
<body style="margin:0;background:#00c853">
<div style="width:600px;height:400px;margin:40px;background:linear-gradient(45deg,#fff,#2b3244);animation:pulse 2s ease-in-out infinite alternate"></div>
<style>@keyframes pulse{from{opacity:1;transform:translateX(0) scale(1)}to{opacity:.2;transform:translateX(200px) scale(.8)}}</style>$counter</body></html>
HTML
cat >"$work/site/canvas.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><title>Canvas</title></head>
<body style="margin:0;background:#00c853;overflow:hidden"><canvas id="c"></canvas>
<script>
const c = document.getElementById("c"), g = c.getContext("2d");
c.width = innerWidth; c.height = innerHeight;
const balls = [];
for (let i = 0; i < 300; i++) balls.push({x: Math.random() * c.width, y: Math.random() * c.height,
  dx: Math.random() * 4 - 2, dy: Math.random() * 4 - 2, hue: i * 37 % 360});
function draw() {
  g.fillStyle = "#00c853"; g.fillRect(0, 0, c.width, c.height);
  for (const b of balls) {
    b.x += b.dx; b.y += b.dy;
    if (b.x < 0 || b.x > c.width) b.dx = -b.dx;
    if (b.y < 0 || b.y > c.height) b.dy = -b.dy;
    g.fillStyle = "hsl(" + b.hue + ",80%,50%)";
    g.beginPath(); g.arc(b.x, b.y, 10, 0, 2 * Math.PI); g.fill();
  }
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script>$counter</body></html>
HTML
{
  echo '<!doctype html><html><head><meta charset="utf-8"><title>Text</title></head>'
  echo '<body style="margin:0 40px;background:#00c853;font:16px/1.5 sans-serif">'
  for i in $(seq 400); do
    echo "<p>Paragraph $i. The quick brown fox jumps over the lazy dog while the page scrolls by itself, one step every frame, so that the whole view changes each time.</p>"
  done
  echo '<script>
let y = 0;
function step() { y = (y + 3) % (document.body.scrollHeight - innerHeight); scrollTo(0, y); requestAnimationFrame(step); }
requestAnimationFrame(step);
</script>'"$counter"'</body></html>'
} >"$work/site/text.html"

# The site: "/" is the page of the current run (named in $work/current); the counts posted to
# /frames go to $work/frames, one "page-time count" line each.
python3 - "$work" "$port" <<'PY' &
import http.server, ssl, sys, functools, os
work, port = sys.argv[1], int(sys.argv[2])
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/":
            with open(os.path.join(work, "current")) as f:
                self.path = "/" + f.read().strip() + ".html"
        super().do_GET()
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        with open(os.path.join(work, "frames"), "a") as f:
            f.write(body + "\n")
        self.send_response(204)
        self.end_headers()
handler = functools.partial(Handler, directory=work + "/site")
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(work + "/cert.pem", work + "/key.pem")
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
PY
pids+=($!)
cp "$work/cert.pem" /usr/local/share/ca-certificates/tavrin-animation.crt
update-ca-certificates >/dev/null 2>&1

build=${ANIM_BUILD:-$root/build-measure}
if [ $# -eq 0 ] || [[ " $* " == *tavrin* ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DTAVRIN_HOME_URL="$url" >/dev/null || true
  nice -n 5 cmake --build "$build" --target tavrin -j 2 >/dev/null || echo "tavrin did not build" >&2
fi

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
ticks() {  # user + system ticks of the given processes
  local sum=0 t
  for p in "$@"; do
    t=$(awk '{print $14 + $15}' /proc/"$p"/stat 2>/dev/null || echo 0)
    sum=$((sum + ${t:-0}))
  done
  echo "$sum"
}
# The X server of this display: with-xvfb.sh starts it beside this script's ancestors.
xserver=""
p=$$
while [ -z "$xserver" ] && [ "$p" -gt 1 ]; do
  p=$(awk '{print $4}' /proc/"$p"/stat)
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$c"/comm 2>/dev/null)" = Xvfb ] && xserver=$c
  done
done
[ -n "$xserver" ] || echo "no Xvfb found beside this script: the X server is not counted" >&2
hz=$(getconf CLK_TCK)

last_count() { tail -n 1 "$work/frames" 2>/dev/null || true; }

run_one() {  # PAGE NAME COMMAND...
  local page=$1 name=$2
  shift 2
  local pid c0 c1 x0 x1 f0 f1 deadline
  echo "$page" >"$work/current"
  : >"$work/frames"
  rm -rf "$HOME" && mkdir -p "$HOME/Documents"
  env "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  deadline=$((SECONDS + 30))
  while [ ! -s "$work/frames" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if [ ! -s "$work/frames" ]; then
    echo "$page $name: the page never counted a frame; log: $(tail -n 3 "$work/$name.log")" >&2
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    return
  fi
  sleep "$settle"
  f0=$(last_count)
  c0=$(ticks $(tree_pids "$pid"))
  x0=$(ticks $xserver)
  if [ -n "${PERF_DIR:-}" ]; then
    local tree
    tree=$(tree_pids "$pid")
    perf record -q -g -o "$PERF_DIR/$page-$name-$((++perf_runs)).data" \
      -p "$(echo $tree $xserver | tr ' ' ,)" -- sleep "$window" >/dev/null 2>&1 || true
  else
    sleep "$window"
  fi
  c1=$(ticks $(tree_pids "$pid"))
  x1=$(ticks $xserver)
  f1=$(last_count)
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  sleep 1
  awk -v page="$page" -v n="$name" -v c=$((c1 - c0)) -v x=$((x1 - x0)) -v w="$window" \
    -v hz="$hz" -v f0="$f0" -v f1="$f1" 'BEGIN {
      split(f0, a, " "); split(f1, b, " ")
      fps = (b[1] > a[1]) ? 1000 * (b[2] - a[2]) / (b[1] - a[1]) : 0
      cpu = 100 * c / hz / w; xcpu = 100 * x / hz / w
      ms = fps > 0 ? 1000 * (c + x) / hz / w / fps : 0
      printf "%-8s %-18s %6.1f %% + X %5.1f %%  %5.1f fps  %6.1f ms CPU/frame\n", page, n, cpu, xcpu, fps, ms
    }' | tee -a "$work/rows"
}

export HOME="$work/home"
perf_runs=0
programs=()
if [ $# -gt 0 ]; then
  for arg in "$@"; do programs+=("$arg"); done
else
  programs+=("tavrin=tavrin")
  command -v chromium >/dev/null && programs+=("chromium=chromium")
  programs+=("minibrowser=minibrowser")
fi
command_of() {  # NAME=COMMAND -> the words to run
  local words=() w
  for w in ${1#*=}; do
    case $w in
      tavrin) words+=("$build/src/tavrin") ;;
      minibrowser) words+=(/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser) ;;
      chromium) words+=(chromium --no-sandbox --app="$url" --user-data-dir="$work/chromium"
        --window-position=0,0 --window-size=1024,768 --no-first-run
        --disable-background-networking --disable-component-update --disable-sync
        --disable-quic --ignore-certificate-errors) ;;
      *) words+=("$w") ;;
    esac
  done
  case "$1" in *minibrowser*) words+=("$url") ;; esac
  printf '%s\n' "${words[@]}"
}

echo "pages: $pages; rounds: $rounds; settle ${settle}s, window ${window}s; $(uptime)"
IFS=, read -r -a page_list <<<"$pages"
for page in "${page_list[@]}"; do
  for _ in $(seq "$rounds"); do
    for entry in "${programs[@]}"; do
      mapfile -t cmd < <(command_of "$entry")
      run_one "$page" "${entry%%=*}" "${cmd[@]}"
    done
  done
done
echo "load at the end: $(uptime)"
echo "medians (min-max) per page and program:"
awk '{ key = $1 " " $2; cpu[key] = cpu[key] " " $3; x[key] = x[key] " " $7; fps[key] = fps[key] " " $9
       ms[key] = ms[key] " " $11; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
     function stat(s,   v, k, i, j, t) {
       k = split(s, v, " ")
       for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
       return sprintf("%.1f (%.1f-%.1f)", (k % 2) ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2, v[1], v[k])
     }
     END { for (i = 1; i <= n; i++) { k = order[i]
       printf "%-27s CPU %s %% + X %s %%, %s fps, %s ms/frame\n", k, stat(cpu[k]), stat(x[k]), stat(fps[k]), stat(ms[k]) } }' \
  "$work/rows"
