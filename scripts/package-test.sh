#!/usr/bin/env bash
# The Debian package as a person gets it: built by scripts/package.sh, checked with lintian,
# installed with apt-get, the installed program started on a virtual display with a throw-away
# home, and the package removed again.
#   scripts/package-test.sh [-B BUILD_DIR] [CMAKE_OPTION...]   (the arguments of package.sh)
# Installing needs root (or sudo). It leaves nothing installed; if a Tavrin package or a
# /usr/bin/tavrin is there already, it says so and changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}

# Called again under Xvfb: start /usr/bin/tavrin as a person would, check its window and the box
# files it writes, end it by its process id.
if [ "${TAVRIN_PACKAGE_TEST_RUN:-}" = 1 ]; then
  tmp=$(mktemp -d /tmp/tavrin-package-run-XXXXXX)
  home=$tmp/home
  mkdir -p "$home" "$tmp/run"
  chmod 700 "$tmp/run"
  bus_pid=
  cleanup() {
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    # Whatever the program's bus started (the accessibility bus) carries its throw-away HOME.
    for p in $(ls /proc | grep -x '[0-9]*'); do
      if tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "HOME=$home"; then
        echo "package-test: ending process $p ($(cat "/proc/$p/comm" 2>/dev/null)) left by the run"
        kill "$p" 2>/dev/null || true
      fi
    done
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  # A desktop session of its own: a session bus, a home, no settings from the machine's user.
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u WAYLAND_DISPLAY \
    HOME="$home" XDG_RUNTIME_DIR="$tmp/run" GTK_A11Y=none NO_AT_BRIDGE=1 \
    dbus-run-session -- /usr/bin/tavrin >"$tmp/out" 2>"$tmp/err" &
  bus_pid=$!

  app_pid=
  window=
  deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$bus_pid" 2>/dev/null; do
    [ -n "$app_pid" ] || app_pid=$(pgrep -P "$bus_pid" -x tavrin || true)
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Tavrin"/ { print $1; exit }')
    if [ -n "$app_pid" ] && [ -n "$window" ] &&
      xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      break
    fi
    window=
    sleep 0.2
  done
  if [ -z "$window" ]; then
    cat "$tmp/err" >&2
    fail "/usr/bin/tavrin showed no window within 90 s"
  fi
  echo "package-test: /usr/bin/tavrin (process $app_pid) shows window $window"

  # "history" is written at start-up, "bottombar" once the page has read the bar's place.
  docs=$home/Documents
  deadline=$((SECONDS + 60))
  until [ "$(stat -c %s "$docs/setting.kvbx" 2>/dev/null || echo 0)" -ge 29 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no bottombar in $docs/setting.kvbx within 60 s"
    sleep 0.2
  done
  # Read back with the installed tool.
  [ "$(/usr/bin/tavrin-box dump "$docs/browser.kvbx" | head -n 1)" = \
    '{"key": "history", "type": 10, "value": []}' ] ||
    fail "browser.kvbx holds: $(/usr/bin/tavrin-box dump "$docs/browser.kvbx")"
  [ "$(/usr/bin/tavrin-box dump "$docs/setting.kvbx" | head -n 1)" = \
    '{"key": "bottombar", "type": 4, "value": "right"}' ] ||
    fail "setting.kvbx holds: $(/usr/bin/tavrin-box dump "$docs/setting.kvbx")"
  echo "package-test: box files written in $docs"

  kill "$app_pid"
  # The bus session ends with the program.
  deadline=$((SECONDS + 30))
  while kill -0 "$bus_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "/usr/bin/tavrin did not end within 30 s of SIGTERM"
    sleep 0.2
  done
  wait "$bus_pid" || true
  bus_pid=
  exit 0
fi

for tool in dpkg-deb dpkg-shlibdeps file lintian apt-get appstreamcli desktop-file-validate man \
  xwininfo dbus-run-session; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

deb=$(scripts/package.sh "$@")
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)  # the web module is in /usr/lib/$arch/tavrin
echo "== package-test: $deb ($name $version)"

# Lintian: errors fail the test; warnings and notes are shown.
echo "package-test: lintian"
lintian_status=0
lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors in $deb"

# The libraries come from dpkg-shlibdeps, not from a hand-written list.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-4-1 libwebkitgtk-6.0-4 libstdc++6 zlib1g; do
  grep -q "\\b$lib\\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# What the package holds: exactly the two programs, the web module, and the files of a desktop
# application.
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
programs=$(grep '^/usr/bin/.' <<<"$contents" | sort | tr '\n' ' ')
[ "$programs" = "/usr/bin/tavrin /usr/bin/tavrin-box " ] || fail "programs in the package: $programs"
for f in /usr/share/applications/io.github.tavrin.Tavrin.desktop \
  /usr/share/icons/hicolor/scalable/apps/io.github.tavrin.Tavrin.svg \
  /usr/share/metainfo/io.github.tavrin.Tavrin.metainfo.xml \
  /usr/share/man/man1/tavrin.1.gz /usr/share/man/man1/tavrin-box.1.gz \
  "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.gz" \
  "/usr/share/doc/$name/README.md.gz" "/usr/lib/$arch/tavrin/libtavrin-web.so"; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
# The web module, loaded after the intro's first frame, is the one file in /usr/lib.
outside=$(grep -v -e '^/usr/$' -e '^/usr/bin/' -e '^/usr/share/' -e '^/usr/lib/$' \
  -e "^/usr/lib/$arch/\$" -e "^/usr/lib/$arch/tavrin/\$" \
  -e "^/usr/lib/$arch/tavrin/libtavrin-web\\.so\$" <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside /usr/bin, /usr/share and the web module: $outside"

# One package test at a time on a machine; never over a Tavrin someone installed.
lock=/tmp/tavrin-package-test.lock
exec 9>"$lock"
flock -w 900 9 || fail "another package test holds $lock"
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'tavrin*' 2>/dev/null |
  awk '$1 ~ /^.i/ { print $2 }' || true)
if [ -n "$installed" ] || [ -e /usr/bin/tavrin ]; then
  echo "package-test: SKIPPED installing: ${installed:-/usr/bin/tavrin} is on this machine" >&2
  exit 0
fi

tmp=$(mktemp -d /tmp/tavrin-package-XXXXXX)
remove() {
  if dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^.i'; then
    "${sudo[@]}" apt-get purge -y -q "$name" >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap remove EXIT
# apt reads a local package as its own unprivileged user.
chmod 755 "$tmp"
cp "$deb" "$tmp/"
local_deb=$tmp/$(basename "$deb")
chmod 644 "$local_deb"

echo "package-test: apt-get install $local_deb"
"${sudo[@]}" apt-get install -y -q --no-install-recommends "$local_deb" ||
  fail "apt-get could not install $deb"

[ -x /usr/bin/tavrin ] && [ -x /usr/bin/tavrin-box ] || fail "the programs are not in /usr/bin"
[ "$(/usr/bin/tavrin-box --version)" = "tavrin-box $version" ] ||
  fail "tavrin-box --version prints \"$(/usr/bin/tavrin-box --version)\""
[ "$(man -w tavrin)" = /usr/share/man/man1/tavrin.1.gz ] || fail "man finds no page for tavrin"
[ "$(man -w tavrin-box)" = /usr/share/man/man1/tavrin-box.1.gz ] ||
  fail "man finds no page for tavrin-box"
appstreamcli validate --no-net /usr/share/metainfo/io.github.tavrin.Tavrin.metainfo.xml ||
  fail "the installed metainfo does not validate"
desktop-file-validate /usr/share/applications/io.github.tavrin.Tavrin.desktop ||
  fail "the installed desktop entry does not validate"

echo "package-test: starting /usr/bin/tavrin on a virtual display"
TAVRIN_PACKAGE_TEST_RUN=1 scripts/with-xvfb.sh "$0"

echo "package-test: apt-get purge $name"
"${sudo[@]}" apt-get purge -y -q "$name" || fail "apt-get could not remove $name"
for f in /usr/bin/tavrin /usr/bin/tavrin-box /usr/share/metainfo/io.github.tavrin.Tavrin.metainfo.xml \
  "/usr/share/doc/$name"; do
  [ ! -e "$f" ] || fail "$f is still there after removing $name"
done
echo "package-test: passed"
