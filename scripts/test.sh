#!/usr/bin/env bash
# Builds everything and runs every test:
#  - build/       the application, tools, benchmarks and all tests (window tests under Xvfb);
#  - build-asan/  the tests without windows again, under AddressSanitizer and UBSan;
#  - build-fuzz/  the fuzz targets (clang, libFuzzer), replaying the checked-in corpus;
#  - build-windows/ the Windows build (MinGW-w64): its tests under Wine, and the Windows tavrin-box
#                 against build/'s on the same box files;
#  - the Debian package made from build/: lintian, then installed, started and removed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_GUI=OFF -DTAVRIN_BENCH=OFF \
  -DTAVRIN_SANITIZE=ON
cmake --build build-asan -j "$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRIN_GUI=OFF -DTAVRIN_BENCH=OFF -DTAVRIN_TESTS=OFF -DTAVRIN_FUZZ=ON
  cmake --build build-fuzz -j "$jobs"
fi

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTAVRIN_GUI=OFF -DTAVRIN_BENCH=OFF \
  -DTAVRIN_LINUX_BOX_TOOL="$root/build/tools/tavrin-box"
cmake --build build-windows -j "$jobs"

status=0
echo "== tests (build/, window tests under Xvfb)"
scripts/with-xvfb.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 180 || status=1
echo "== tests under ASan+UBSan (build-asan/)"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" \
  --timeout 300 || status=1
if [ -d build-fuzz ]; then
  echo "== fuzz corpus replay (build-fuzz/)"
  ctest --test-dir build-fuzz --output-on-failure -L fuzz --timeout 300 || status=1
fi
echo "== Windows tests under Wine (build-windows/)"
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 300 || status=1
# Its cleanup test ends the prefix's wineserver; once more in case ctest stopped early.
cmake/wine-run.sh "$root/build-windows/wine-prefix" --stop
echo "== Debian package (from build/)"
scripts/package-test.sh -B build || status=1
exit "$status"
