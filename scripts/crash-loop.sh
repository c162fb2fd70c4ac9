#!/usr/bin/env bash
# The box store's kill loop, deeper than in the test command: KILLS kills (default 10000) of the
# driver program at random moments and at chosen points inside compactions and large appends,
# each followed by a check of the box. Prints the figures and how long it took. Builds the two
# programs in BUILD (default build/; TAVRIN_BUILD names another directory) when needed.
set -euo pipefail
kills=${1:-10000}
case $kills in '' | *[!0-9]*)
  echo "usage: scripts/crash-loop.sh [KILLS]" >&2
  exit 64
  ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRIN_BUILD:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target crash_kill_loop_test box_crash_driver
start=$(date +%s)
TAVRIN_CRASH_KILLS=$kills "$build/tests/storage/crash_kill_loop_test" --gtest_brief=1
echo "crash loop: $kills kills in $(($(date +%s) - start)) s"
