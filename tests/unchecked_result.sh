#!/bin/sh
# Every operation is followed by its check, and the compiler holds to it: a
# dropped result of a platform operation or of a console line is an error
# under -Werror, as CI builds. The checked form must compile, so a failure
# means the drop and nothing else.
# usage: unchecked_result.sh COMPILER SOURCE_DIR
set -u
compiler=$1
src=$2
compile() {
  "$compiler" -std=c++20 -fsyntax-only -Werror=unused-result -I "$src/src" "$@" "$src/tests/unchecked_result.cc"
}
if ! compile -DUNCHECKED=0; then
  echo "the checked form does not compile"
  exit 1
fi
status=0
for n in 1 2 3 4 5 6; do
  if out=$(compile -DUNCHECKED=$n 2>&1); then
    echo "case $n: a dropped result compiles"
    status=1
  elif ! printf '%s' "$out" | grep -q 'nodiscard'; then
    echo "case $n: failed for another reason:"
    printf '%s\n' "$out"
    status=1
  fi
done
exit $status
