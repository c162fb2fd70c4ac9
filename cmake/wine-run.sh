#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is made on first use. Several test programs may start at once, so its creation is
# serialised by a lock; the wineserver that this starts is ended by `wine-run.sh PREFIX --stop`
# (the test run's cleanup does that).
set -eu
prefix=$1
shift
wine_dir=${TAVRIN_WINE_DIR:-/usr/lib/wine}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
# No desktop, no display: the programs are console ones.
unset DISPLAY WAYLAND_DISPLAY

if [ "${1-}" = "--stop" ]; then
  [ -d "$prefix" ] || exit 0
  "$wine_dir/wineserver" -k 2>/dev/null || true  # fails when none runs
  exit 0
fi

if [ ! -f "$prefix/.tavrin-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.tavrin-ready" ]; then
      rm -rf "$prefix"
      "$wine_dir/wine64" wineboot -i >/dev/null 2>&1
      "$wine_dir/wineserver" -w
      touch "$prefix/.tavrin-ready"
    fi
  ) 9>"$prefix.lock"
fi

exec "$wine_dir/wine64" "$@"
