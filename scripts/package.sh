#!/usr/bin/env bash
# Builds Tavrin and makes its Debian package: BUILD_DIR/<name>_<version>_<arch>.deb. The build's
# output goes to standard error; standard output gets only the package's path.
#   scripts/package.sh [-B BUILD_DIR] [CMAKE_OPTION...]
# BUILD_DIR defaults to build-deb, a build without tests or benchmarks. CMAKE_OPTIONs go to the
# configure step, for example -DTAVRIN_HOME_URL=https://news.example.com/ (that package is then
# named tavrin-news.example.com). Needs dpkg-dev and file (scripts/install-deps.sh has them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec 3>&1 1>&2

build=build-deb
if [ "${1:-}" = -B ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [-B BUILD_DIR] [CMAKE_OPTION...]" >&2; exit 64; }
  build=$2
  shift 2
fi

if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "$@"
else
  # Debian's hardening flags (fortified libc calls, full RELRO), as its own packages are built.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_TESTS=OFF \
    -DTAVRIN_BENCH=OFF "$@"
fi
cmake --build "$build"

# Packages of earlier builds (another home site, another version) would make the result ambiguous.
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single .deb in $build" >&2; exit 1; }
realpath "${debs[0]}" >&3
