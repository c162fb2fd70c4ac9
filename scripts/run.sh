#!/usr/bin/env bash
# Builds Tavrin and runs it. On a desktop it opens on your display. Without one (no DISPLAY or
# WAYLAND_DISPLAY) it runs on a virtual display for a few seconds and saves two screenshots: the
# intro screen and the web page screen that follows it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

app=build/src/tavrin
shots=build/screenshots

# Called again under Xvfb: start the app, take the pictures, end the app.
if [ "${TAVRIN_RUN_HEADLESS:-}" = 1 ]; then
  mkdir -p "$shots"
  "$app" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

  # The intro is the window filled with the brand colour; wait for it (the first start of the
  # web engine can take a while on a busy machine).
  is_intro() { convert "$1" -depth 8 -format '%[hex:p{100,100}]' info: | grep -qi '^2B3244'; }
  intro_seen=0
  deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    # A one-pixel probe is quick; the whole picture is taken once the intro is there.
    if import -window root -crop 1x1+100+100 -depth 8 txt:- 2>/dev/null | grep -qi '#2B3244'; then
      import -window root "$shots/intro.png"
      if is_intro "$shots/intro.png"; then
        intro_seen=1
        break
      fi
    fi
  done
  if [ "$intro_seen" != 1 ]; then
    echo "run.sh: the intro screen did not show (see $shots/intro.png)" >&2
    exit 1
  fi
  # One second of intro, the fade, and time for the page.
  sleep 3.5
  import -window root "$shots/page.png"
  echo "Screenshots: $root/$shots/intro.png (intro) and $root/$shots/page.png (web page)"
  exit 0
fi

cmake -S . -B build -G Ninja
cmake --build build --target tavrin

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi
echo "No display: running Tavrin on a virtual one for a few seconds."
TAVRIN_RUN_HEADLESS=1 exec scripts/with-xvfb.sh "$0"
