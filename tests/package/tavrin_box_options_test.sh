#!/usr/bin/env bash
# tavrin-box --help and --version: asked-for text on standard output with exit 0; anything else
# beside them is a usage error (64) on standard error; a failed write is not reported as success.
set -uo pipefail
tool=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# arguments | exit status | where the text goes | text expected there (fixed string)
cases=(
  "--help|0|out|usage: tavrin-box dump|check|compact FILE"
  "--help|0|out|compact FILE  rewrite the box with only its live entries"
  "--version|0|out|tavrin-box $version"
  "--version extra|64|err|usage: tavrin-box dump|check|compact FILE"
  "--help dump|64|err|usage: tavrin-box dump|check|compact FILE"
  "--bogus|64|err|usage: tavrin-box dump|check|compact FILE"
  "-h|64|err|usage:"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args status stream text <<<"$case"
  # The text may itself hold "|": it is everything after the third field.
  text=${case#*|*|*|}
  read -r -a argv <<<"$args"
  "$tool" "${argv[@]}" >"$tmp/out" 2>"$tmp/err"
  got=$?
  other=err
  [ "$stream" = err ] && other=out
  if [ "$got" -ne "$status" ]; then
    echo "FAIL tavrin-box $args: exit $got, expected $status"; failures=$((failures + 1))
  elif ! grep -qF -- "$text" "$tmp/$stream"; then
    echo "FAIL tavrin-box $args: std$stream lacks \"$text\":"; cat "$tmp/$stream"
    failures=$((failures + 1))
  elif [ "$status" -eq 0 ] && [ -s "$tmp/$other" ]; then
    echo "FAIL tavrin-box $args: unexpected std$other:"; cat "$tmp/$other"
    failures=$((failures + 1))
  fi
done

# The version line is the whole output, as scripts read it.
if [ "$("$tool" --version)" != "tavrin-box $version" ]; then
  echo "FAIL tavrin-box --version prints \"$("$tool" --version)\""; failures=$((failures + 1))
fi

# A full disk: the text is lost, so the exit status must say so.
if [ -w /dev/full ]; then
  for opt in --help --version; do
    "$tool" "$opt" >/dev/full 2>/dev/null
    got=$?
    if [ "$got" -ne 2 ]; then
      echo "FAIL tavrin-box $opt >/dev/full: exit $got, expected 2"; failures=$((failures + 1))
    fi
  done
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
