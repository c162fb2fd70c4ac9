#!/bin/sh
# The Windows package as a person gets it: made from the build, unpacked into a folder of its own
# and started in a Wine prefix nothing was installed in, where it finds its loader and fonts
# beside it and, with no web view runtime, says so (the program test presses its buttons).
#   package_test.sh SOURCE_DIR BUILD_DIR PROGRAM_TEST_EXE
set -eu
root=$1 build=$2 program_test=$3
work=$(mktemp -d)
trap '"$root/cmake/wine-run.sh" "$work/prefix" --stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

zip=$("$root/scripts/package-windows.sh" -B "$build" --no-build)
name=$(basename "$zip" .zip)
case $name in
  tavrin-*-windows-x64) ;;
  *) echo "package named $name" >&2; exit 1 ;;
esac
unzip -q "$zip" -d "$work/unpacked"
dir=$work/unpacked/$name
status=0
for f in tavrin.exe WebView2Loader.dll tavrin-box.exe README.txt COPYRIGHT.txt \
  WebView2Loader-LICENSE.txt fonts/Lato-Regular.ttf fonts/Lato-Medium.ttf fonts/Lato-Bold.ttf \
  fonts/fontawesome-webfont.ttf fonts/Lato.copyright.txt fonts/FontAwesome.copyright.txt; do
  [ -s "$dir/$f" ] || { echo "missing from the package: $f" >&2; status=1; }
done
[ "$(find "$dir" -type f | wc -l)" -eq 12 ] || { echo "more in the package than expected:" >&2; find "$dir" -type f >&2; status=1; }

# The settings tool runs from the package too.
"$root/cmake/wine-run.sh" "$work/prefix" "$dir/tavrin-box.exe" --help >"$work/help.txt" 2>&1 ||
  { echo "tavrin-box.exe --help failed:" >&2; cat "$work/help.txt" >&2; status=1; }

TAVRIN_EXE_UNDER_TEST=$dir/tavrin.exe "$root/cmake/wine-run.sh" "$work/prefix" "$program_test" || status=1
exit $status
