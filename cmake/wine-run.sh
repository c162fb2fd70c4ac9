#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is made on first use. Several test programs may start at once, so its creation is
# serialised by a lock.
#
# A wineserver started on demand ends as soon as its last program has (Debian starts it with
# -p0), and a program that connects while it is going away fails ("recvmsg: Connection reset by
# peer"). So no program meets a server that may end:
# - a test run keeps one persistent server: `wine-run.sh PREFIX --start` (its first test) starts
#   it, `wine-run.sh PREFIX --stop` (its last test) ends it, and the prefix's services with it;
# - any other program (GoogleTest's discovery, which ctest does before the first test, or one run
#   by hand) gets a server of its own, started before it and ended after it, one at a time.
set -eu
prefix=$1
shift
wine_dir=${TAVRIN_WINE_DIR:-/usr/lib/wine}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
# No desktop, no display: the programs are console ones, unless a window test asks to keep the
# display (TAVRIN_WINE_DISPLAY=1, with DISPLAY set to a private X server).
if [ "${TAVRIN_WINE_DISPLAY:-}" != 1 ]; then
  unset DISPLAY
fi
unset WAYLAND_DISPLAY
server=$wine_dir/wineserver
# Present while the test run's server runs.
marker=$prefix/.tavrin-server

make_prefix() {
  [ -f "$prefix/.tavrin-ready" ] && return
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.tavrin-ready" ]; then
      rm -rf "$prefix"
      "$wine_dir/wine64" wineboot -i >/dev/null 2>&1
      "$server" -w
      touch "$prefix/.tavrin-ready"
    fi
  ) 9>"$prefix.lock"
}

# -k fails when no server runs; -w waits until none does. A new server outlives this script: it
# must hold neither ctest's output pipes nor the lock (fd 9).
stop_server() {
  rm -f "$marker"
  "$server" -k 2>/dev/null || true
  "$server" -w
}
start_server() {
  stop_server
  "$server" -p </dev/null >/dev/null 2>&1 9>&-
}

# The first program of a wineserver starts the prefix's services, which keep the program's
# standard output and error open for as long as they run: a caller reading them (ctest) would
# wait for the services to end. So the program writes to files, shown once it has ended.
run() {
  out=$(mktemp) err=$(mktemp)
  trap 'rm -f "$out" "$err"' EXIT
  status=0
  "$wine_dir/wine64" "$@" </dev/null >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  return "$status"
}

case "${1-}" in
  --stop)
    [ -d "$prefix" ] || exit 0
    (
      flock 9
      stop_server
    ) 9>"$prefix.server-lock"
    ;;
  --start)
    make_prefix
    (
      flock 9
      start_server
      # The server's first program starts the prefix's services; start them now, so that the
      # first tests, started together, do not race them.
      run cmd /c exit 9>&- >/dev/null 2>&1 || true
      touch "$marker"
    ) 9>"$prefix.server-lock"
    ;;
  *)
    make_prefix
    # -k0 only asks whether a server runs.
    if [ -f "$marker" ] && "$server" -k0 2>/dev/null; then
      run "$@"
    else
      (
        flock 9
        start_server
        status=0
        run "$@" 9>&- || status=$?
        stop_server
        exit "$status"
      ) 9>"$prefix.server-lock"
    fi
    ;;
esac
