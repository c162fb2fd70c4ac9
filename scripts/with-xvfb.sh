#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, which is ended afterwards, and, as on
# every desktop, under a private session bus (GTK starts differently with one). Set
# TAVRIN_NO_SESSION_BUS=1 to run without a bus; TAVRIN_XVFB_COMPOSITOR=1 to run a compositing
# manager on it (translucent windows are then blended on screen, as a desktop shows them).
#
# The command also gets a private XDG_RUNTIME_DIR, as a desktop session has: the accessibility
# bus puts its socket there (bus_<display>), and without one it falls back to ~/.cache, where
# another session on a display of the same number replaces it, or removes it when it ends.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

fifo=$(mktemp -u)
runtime_dir=$(mktemp -d /tmp/tavrin-run-XXXXXX)
chmod 700 "$runtime_dir"
xvfb_pid=
compositor_pid=
cleanup() {
  for pid in $compositor_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$fifo"
  rm -rf "$runtime_dir"
}
trap cleanup EXIT

mkfifo "$fifo"
# -noreset: the server would otherwise reset, and refuse connections for a moment, each time its
# last client leaves, that is between two window tests.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export XDG_RUNTIME_DIR="$runtime_dir"
unset WAYLAND_DISPLAY
if [ -n "${TAVRIN_XVFB_COMPOSITOR:-}" ]; then
  xcompmgr -n >/dev/null 2>&1 &
  compositor_pid=$!
fi
if [ -z "${TAVRIN_NO_SESSION_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  unset DBUS_SESSION_BUS_ADDRESS
  "$@"
fi
