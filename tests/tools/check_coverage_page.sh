#!/usr/bin/env bash
# The coverage page written again from the figures of its last run
# (docs/validation-coverage/summary.txt) is docs/validation-coverage.md and
# its plot byte for byte; and a page that cannot be written fails the tool,
# with its reason, instead of ending as if it had been written.
#
#   check_coverage_page.sh TOOL SOURCE_DIR
set -u
tool=$1 src=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-coverage-check.XXXXXX")
trap 'rm -rf "$out"' EXIT
status=0

mkdir -p "$out/good/validation-coverage"
cp "$src/docs/validation-coverage/summary.txt" "$out/good/validation-coverage/"
if ! "$tool" --root "$src" --out "$out/good" --from-summary; then
  echo "the coverage tool failed on the committed figures" >&2
  status=1
fi
cmp "$src/docs/validation-coverage.md" "$out/good/validation-coverage.md" || status=1
cmp "$src/docs/validation-coverage/coverage.svg" "$out/good/validation-coverage/coverage.svg" || status=1

# The page's name taken by a directory: the write fails.
mkdir -p "$out/bad/validation-coverage" "$out/bad/validation-coverage.md"
cp "$src/docs/validation-coverage/summary.txt" "$out/bad/validation-coverage/"
if "$tool" --root "$src" --out "$out/bad" --from-summary 2>"$out/err"; then
  echo "the coverage tool ended well although it could not write its page" >&2
  status=1
elif ! grep -q "cannot write" "$out/err"; then
  echo "the coverage tool did not say why it failed:" >&2
  cat "$out/err" >&2
  status=1
fi
exit $status
