#!/usr/bin/env bash
# Regenerates the validation page and its plots into a temporary directory
# and compares them with docs/validation.md and docs/validation/ byte for
# byte: a change of the model that moves any figure fails here until the
# page is regenerated with `make validation` and committed. The directory
# starts with an old page and an old plot of another name, which the run
# must replace and remove.
#
#   check_validation_page.sh TOOL SOURCE_DIR
set -u
tool=$1 src=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-validation-check.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir "$out/validation"
echo "an old page" >"$out/validation.md"
echo "<svg/>" >"$out/validation/a_plot_no_longer_drawn.svg"

if ! "$tool" --root "$src" --out "$out"; then
  echo "the validation tool failed" >&2
  exit 1
fi
status=0
if ! diff -u "$src/docs/validation.md" "$out/validation.md"; then
  status=1
fi
# Every plot, and no plot missing or left over.
if ! diff -r -q "$src/docs/validation" "$out/validation"; then
  status=1
fi
# Nothing else beside them: no temporary directory left.
extra=$(ls -A "$out" | grep -v -x -e validation -e validation.md)
if [ -n "$extra" ]; then
  echo "left in the output directory: $extra" >&2
  status=1
fi
if [ $status -ne 0 ]; then
  echo "docs/validation.md or docs/validation/ differ from what the model gives now;" \
       "regenerate them with 'make validation'" >&2
fi
exit $status
