#!/usr/bin/env bash
# A malformed layout must not build: compiles compile/layout_checked.cpp with
# the project's compiler once per case and checks that the well-formed case
# builds and that each faulty one fails with the parser's message.
#
#   check_layout_build.sh COMPILER SOURCE_DIR
set -u
cxx=$1 src=$2
file=$src/tests/records/compile/layout_checked.cpp
flags=(-std=c++20 -fsyntax-only -I "$src/src")
fail=0
if ! out=$("$cxx" "${flags[@]}" -DLAYOUT_CASE=0 "$file" 2>&1); then
  echo "--- the well-formed layout does not build:"; echo "$out" | head -n 20; fail=1
fi
# case: the parser's words for the fault
expect=([1]="an unknown descriptor" [2]="a group is not closed" [3]="Fw.d needs its"
        [4]="a text is not closed" [5]="must be the last item")
for c in 1 2 3 4 5; do
  if out=$("$cxx" "${flags[@]}" -DLAYOUT_CASE=$c "$file" 2>&1); then
    echo "--- case $c (${expect[$c]}) builds"; fail=1
  elif ! grep -q "layout_fault" <<< "$out" || ! grep -qF "${expect[$c]}" <<< "$out"; then
    echo "--- case $c fails for another reason than \"${expect[$c]}\":"; echo "$out" | head -n 20; fail=1
  fi
done
exit $fail
