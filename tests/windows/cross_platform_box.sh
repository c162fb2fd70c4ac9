#!/bin/sh
# One box file, both tools: the Linux and the Windows tavrin-box must dump it alike and compact
# it to the same bytes, whichever system wrote it.
#   cross_platform_box.sh WORK LINUX_TOOL WINE_RUN WINE_PREFIX WINDOWS_TOOL BOX_HELPER CORPUS...
set -eu
work=$1 linux_tool=$2 wine_run=$3 prefix=$4 windows_tool=$5 helper=$6
shift 6

win() { "$wine_run" "$prefix" "$@"; }
# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

rm -rf "$work"
mkdir -p "$work/made"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A box written on Windows (with overwritten and removed entries), one with a damaged tail, and
# boxes written on Linux.
win "$helper" fill "$(winpath "$work/made")" browser
cp "$work/made/browser.kvbx" "$work/windows-written.kvbx"
cp "$work/made/browser.kvbx" "$work/damaged-tail.kvbx"
printf '\001\002\003garbage' >>"$work/damaged-tail.kvbx"
for f in "$@"; do cp "$f" "$work/linux-$(basename "$f")"; done

for source in "$work"/*.kvbx; do
  name=$(basename "$source" .kvbx)
  echo "== $name"
  "$linux_tool" dump "$source" >"$work/$name.linux-dump"
  win "$windows_tool" dump "$(winpath "$source")" >"$work/$name.windows-dump"
  cmp "$work/$name.linux-dump" "$work/$name.windows-dump" || fail "$name: the dumps differ"

  # Compacted by each tool: the same bytes.
  mkdir -p "$work/$name.linux" "$work/$name.windows"
  cp "$source" "$work/$name.linux/browser.kvbx"
  cp "$source" "$work/$name.windows/browser.kvbx"
  "$linux_tool" compact "$work/$name.linux/browser.kvbx" >/dev/null
  win "$windows_tool" compact "$(winpath "$work/$name.windows/browser.kvbx")" >/dev/null
  cmp "$work/$name.linux/browser.kvbx" "$work/$name.windows/browser.kvbx" ||
    fail "$name: compacted files differ"

  # And the other way round: what Linux compacted, Windows reads alike.
  "$linux_tool" dump "$work/$name.linux/browser.kvbx" >"$work/$name.compacted.linux-dump"
  win "$windows_tool" dump "$(winpath "$work/$name.linux/browser.kvbx")" \
    >"$work/$name.compacted.windows-dump"
  cmp "$work/$name.compacted.linux-dump" "$work/$name.compacted.windows-dump" ||
    fail "$name: the dumps of the compacted file differ"
  tail -n 1 "$work/$name.compacted.linux-dump"
done
[ "$failures" -eq 0 ]
