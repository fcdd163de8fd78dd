#!/usr/bin/env bash
# make reproducible: makes the release of the current commit twice (make
# release: every package in dist/, and the executables in them), in two
# fresh clones at different paths, under different umasks and time zones and
# at different times, and checks that every artifact came out byte for byte
# the same. Uncommitted changes are not part of the check.
#
# usage: check-reproducible.sh [WORK_DIR]   (default: a new temporary folder)
set -euo pipefail

top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$top" rev-parse HEAD)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/lorvink-reproducible.XXXXXX")}
mkdir -p "$work"

# What make release leaves, as the first build names it: the version, the
# architectures and the processors are the build's to decide. Each pattern
# must match.
patterns=(
  'dist/*'
  build/lorvink
  'build/linux-*/lorvink'
  build/portable/lorvink
  'build/windows*/lorvink.exe'
  build/macos/lorvink
)

# Two places whose paths differ in length as well as in name.
first=$work/a/lorvink
second=$work/second-build/somewhere/much/deeper/checkout
build_in() {  # DIR UMASK TZ
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  git clone --quiet --no-hardlinks "$top" "$dir"
  git -C "$dir" checkout --quiet "$commit"
  echo "Building $commit in $dir (umask $2, TZ=$3)"
  (cd "$dir" && umask "$2" && TZ=$3 make release >"$dir.log" 2>&1) || {
    tail -30 "$dir.log"
    echo "reproducible: the build in $dir failed (log: $dir.log)"
    exit 1
  }
}
build_in "$first" 022 UTC
build_in "$second" 002 Pacific/Kiritimati

status=0
artifacts=()
for pattern in "${patterns[@]}"; do
  if found=$(cd "$first" && compgen -G "$pattern" | LC_ALL=C sort); then
    mapfile -t -O ${#artifacts[@]} artifacts <<<"$found"
  else
    echo "MISSING    $pattern"
    status=1
  fi
done
for artifact in "${artifacts[@]}"; do
  a=$first/$artifact b=$second/$artifact
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    echo "MISSING    $artifact"
    status=1
  elif cmp -s "$a" "$b"; then
    echo "identical  $(sha256sum "$a" | cut -d' ' -f1)  $artifact"
  else
    echo "DIFFERENT  $artifact ($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ)"
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "reproducible: every artifact of $commit is the same in both builds"
  rm -rf "$work"
else
  echo "reproducible: FAILED; the two builds are kept in $work"
fi
exit $status
