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
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsoup-3.0-dev
  clang libclang-rt-14-dev
  xvfb xauth libxtst6 imagemagick iproute2 util-linux openssl
  desktop-file-utils dbus-daemon
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
