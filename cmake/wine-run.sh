#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is made on first use. Several test programs may start at once, so its creation is
# serialised by a lock. `wine-run.sh PREFIX --stop` ends the prefix's wineserver and the
# prefix's services with it (the test run's last test does that).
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

# The first program of a wineserver starts the prefix's services, which keep the program's
# standard output and error open for as long as they run: a caller reading them (ctest) would
# wait for the services to end. So the program writes to files, shown once it has ended.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
"$wine_dir/wine64" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
