#!/usr/bin/env bash
# Fuzzes the box file reader for SECONDS (default 60), with the format's dictionary
# (fuzz/box_file.dict). Builds the target in build-fuzz/ (clang; TAVRIN_FUZZ_BUILD names another
# directory) when needed. Further arguments go to libFuzzer (say, -runs=N). New interesting
# inputs go to BUILD/fuzz/work-corpus, never into the checked-in seed corpus; crashes are written
# to BUILD/fuzz/artifacts/.
set -euo pipefail
seconds=${1:-60}
shift || true
case $seconds in '' | *[!0-9]*)
  echo "usage: fuzz/run.sh [SECONDS [LIBFUZZER-FLAGS...]]" >&2
  exit 64
  ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRIN_FUZZ_BUILD:-$root/build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_GUI=OFF -DTAVRIN_BENCH=OFF -DTAVRIN_TESTS=OFF -DTAVRIN_FUZZ=ON
fi
cmake --build "$build" --target box_file_fuzz
work=$build/fuzz/work-corpus
artifacts=$build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
exec "$build/fuzz/box_file_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -dict="$root/fuzz/box_file.dict" -artifact_prefix="$artifacts/" "$@" "$work" "$root/fuzz/corpus"
