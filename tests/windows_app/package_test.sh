#!/bin/sh
# The Windows packages as a person gets them, made from the build, each in a Wine prefix nothing
# was installed in: the zip unpacked into a folder of its own, and the installer installed (files
# in Program Files, a Start-menu entry, an uninstall entry) and removed again. Started from
# there, the program finds its loader and fonts beside it and, with no web view runtime, says
# so (the program test presses its buttons).
#   package_test.sh SOURCE_DIR BUILD_DIR PROGRAM_TEST_EXE
set -eu
root=$1 build=$2 program_test=$3
work=$(mktemp -d)
wine_run=$root/cmake/wine-run.sh
trap 'for p in zip msi; do "$wine_run" "$work/$p" --stop >/dev/null 2>&1 || true; done; rm -rf "$work"' EXIT

"$root/scripts/package-windows.sh" -B "$build" --no-build >"$work/made"
zip=$(grep '\.zip$' "$work/made")
msi=$(grep '\.msi$' "$work/made")
name=$(basename "$zip" .zip)
case $name in
  tavrin-*-windows-x64) ;;
  *) echo "package named $name" >&2; exit 1 ;;
esac
files="tavrin.exe WebView2Loader.dll tavrin-box.exe README.txt COPYRIGHT.txt
  WebView2Loader-LICENSE.txt fonts/Lato-Regular.ttf fonts/Lato-Medium.ttf fonts/Lato-Bold.ttf
  fonts/fontawesome-webfont.ttf fonts/Lato.copyright.txt fonts/FontAwesome.copyright.txt"
status=0
has_files() {
  for f in $files; do
    [ -s "$1/$f" ] || { echo "missing from $2: $f" >&2; status=1; }
  done
  [ "$(find "$1" -type f | wc -l)" -eq 12 ] ||
    { echo "more in $2 than expected:" >&2; find "$1" -type f >&2; status=1; }
}

# The zip.
unzip -q "$zip" -d "$work/unpacked"
dir=$work/unpacked/$name
has_files "$dir" "the zip"
"$wine_run" "$work/zip" "$dir/tavrin-box.exe" --help >"$work/help.txt" 2>&1 ||
  { echo "tavrin-box.exe --help failed:" >&2; cat "$work/help.txt" >&2; status=1; }
TAVRIN_EXE_UNDER_TEST=$dir/tavrin.exe "$wine_run" "$work/zip" "$program_test" || status=1

# The installer.
[ -n "$msi" ] || { echo "no installer made" >&2; exit 1; }
msiexec='C:\windows\system32\msiexec.exe'
windows_msi="Z:$(echo "$msi" | tr / '\\')"
"$wine_run" "$work/msi" "$msiexec" /i "$windows_msi" /qn || { echo "the installer failed" >&2; exit 1; }
installed="$work/msi/drive_c/Program Files/Tavrin"
has_files "$installed" "Program Files"
find "$work/msi/drive_c" -path '*Start Menu/Programs/Tavrin.lnk' | grep -q . ||
  { echo "no Start-menu entry" >&2; status=1; }
grep -q '^"DisplayName"="Tavrin"' "$work/msi/system.reg" || { echo "no uninstall entry" >&2; status=1; }
TAVRIN_EXE_UNDER_TEST=$installed/tavrin.exe "$wine_run" "$work/msi" "$program_test" || status=1
"$wine_run" "$work/msi" "$msiexec" /x "$windows_msi" /qn || { echo "the uninstall failed" >&2; status=1; }
[ ! -e "$installed/tavrin.exe" ] || { echo "the uninstall left tavrin.exe" >&2; status=1; }
! find "$work/msi/drive_c" -path '*Start Menu/Programs/Tavrin.lnk' | grep -q . ||
  { echo "the uninstall left the Start-menu entry" >&2; status=1; }
exit $status
