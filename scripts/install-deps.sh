#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrin needs.
# Used by the README and by CI; safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # application
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev zlib1g-dev
  fonts-lato fonts-font-awesome adwaita-icon-theme
  # the Debian package: built (CPack, dpkg-shlibdeps), checked (lintian, appstreamcli, man) and
  # its installed program's window found (xwininfo)
  dpkg-dev file lintian appstream man-db x11-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsoup-3.0-dev
  clang libclang-rt-14-dev
  xvfb xauth libxtst6 imagemagick iproute2 util-linux openssl
  desktop-file-utils dbus-daemon
  # bench/app measures Tavrin beside Chromium, and profiles them
  chromium linux-perf
  # window tests read the accessibility tree over AT-SPI, as a screen reader does
  at-spi2-core python3-pyatspi
  # window tests also run under a decimal-comma locale and a right-to-left one
  locales
  # the black box also runs under a headless Wayland compositor (and its screenshot tool)
  weston
  # the Windows build (MinGW-w64, GoogleTest from source, zlib) and its tests under Wine
  g++-mingw-w64-x86-64-posix googletest libz-mingw-w64-dev wine64
  # a compositing manager, so that Wine's translucent windows show blended as on Windows
  xcompmgr
  # the Windows packages (scripts/package-windows.sh: a zip, and an installer made with wixl)
  zip unzip wixl
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"

# The locales the window tests run under besides the default one, and two whose lower case differs
# (box names must be lowered alike in every language).
for loc in de_DE he_IL tr_TR lt_LT; do
  if ! locale -a | grep -qx "${loc}.utf8"; then
    "${sudo[@]}" localedef -i "$loc" -f UTF-8 "${loc}.UTF-8"
  fi
done

# The WebView2 SDK for the Windows program (tavrin.exe), from NuGet, when the .NET SDK is here;
# into NuGet's packages folder, where CMake looks for it. Restored from a copy of the project file
# so that nothing is written into the source tree. Without it the Windows build leaves tavrin.exe
# out and says so.
root=$(cd "$(dirname "$0")/.." && pwd)
if command -v dotnet >/dev/null; then
  work=$(mktemp -d)
  cp "$root/packaging/windows/webview2-sdk.csproj" "$work/"
  if ! dotnet restore "$work/webview2-sdk.csproj" >"$work/restore.log" 2>&1; then
    cat "$work/restore.log" >&2
    echo "install-deps: the WebView2 SDK was not restored; the Windows build leaves out tavrin.exe" >&2
  fi
  rm -rf "$work"
else
  echo "install-deps: no dotnet; the Windows build leaves out tavrin.exe (it needs the WebView2 SDK)" >&2
fi
