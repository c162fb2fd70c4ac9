#!/usr/bin/env bash
# Makes the Windows packages from a Windows build: BUILD_DIR/tavrin-<version>-windows-x64.zip,
# one folder holding tavrin.exe, the web view's loader beside it, tavrin-box.exe, the fonts with
# their licences and a short README; and, with wixl (Debian's msitools), the installer
# BUILD_DIR/tavrin-<version>-windows-x64.msi of the same files (Program Files, a Start-menu entry,
# the system's uninstall entry). Standard output gets the packages' paths, one a line.
#   scripts/package-windows.sh [-B BUILD_DIR] [--no-build]
# BUILD_DIR defaults to build-windows (configured as scripts/test.sh does, with the WebView2 SDK
# restored by scripts/install-deps.sh); --no-build packs what is built already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec 3>&1 1>&2

build=build-windows
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    -B) [ $# -ge 2 ] || { echo "usage: $0 [-B BUILD_DIR] [--no-build]" >&2; exit 64; }
        build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "usage: $0 [-B BUILD_DIR] [--no-build]" >&2; exit 64 ;;
  esac
done

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTAVRIN_GUI=OFF -DTAVRIN_BENCH=OFF \
      -DTAVRIN_TESTS=OFF
  fi
  cmake --build "$build" --target tavrin tavrin-box
fi

program=$build/src/app/windows
[ -f "$program/tavrin.exe" ] || {
  echo "package-windows.sh: no $program/tavrin.exe (is the WebView2 SDK restored? scripts/install-deps.sh)" >&2
  exit 1
}
version=$(sed -n 's/^project(tavrin VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
sdk=$(sed -n 's/^TAVRIN_WEBVIEW2_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
name=tavrin-$version-windows-x64

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/fonts"
cp "$program/tavrin.exe" "$program/WebView2Loader.dll" "$build/tools/tavrin-box.exe" "$dir/"
# The build keeps the debugging information; the package needs none of it.
x86_64-w64-mingw32-strip "$dir/tavrin.exe" "$dir/tavrin-box.exe"
cp "$program"/fonts/* "$dir/fonts/"
cp packaging/copyright "$dir/COPYRIGHT.txt"
# The loader's licence asks for its notice to travel with it.
cp "$sdk/../../LICENSE.txt" "$dir/WebView2Loader-LICENSE.txt"
sed "s/@VERSION@/$version/" packaging/windows/README.txt.in >"$dir/README.txt"
# Windows' own tools read these best with its line ends.
sed -i 's/$/\r/' "$dir/README.txt"

zip_path=$(realpath "$build")/$name.zip
rm -f "$zip_path"
(cd "$stage" && zip -qr -X "$zip_path" "$name")
realpath "$zip_path" >&3

msi_path=$(realpath "$build")/$name.msi
rm -f "$msi_path"
if command -v wixl >/dev/null; then
  sed "s/@VERSION@/$version/g" packaging/windows/tavrin.wxs.in >"$stage/tavrin.wxs"
  # wixl takes the files' paths relative to where it runs.
  (cd "$dir" && wixl -a x64 -o "$msi_path" "$stage/tavrin.wxs")
  realpath "$msi_path" >&3
else
  echo "package-windows.sh: no installer made: wixl is missing (scripts/install-deps.sh installs it)" >&2
fi
