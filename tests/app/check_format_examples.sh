#!/usr/bin/env bash
# The examples of docs/formats.md are real files: the library, the source
# counts file and the background file shown there are analysed by a batch
# run, which must end normally with the solution activity in the report.
#   check_format_examples.sh BINARY SOURCE_DIR
set -euo pipefail
bin=$(realpath "$1")
doc=$2/docs/formats.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first three fenced blocks are the library, the source file and the
# background file, in that order.
awk -v dir="$work" '
  /^```/ { if (open) { open = 0; close(out) } else { n++; open = 1
             out = dir "/" (n == 1 ? "DONNE.TAB" : n == 2 ? "RUN7.DAT" : n == 3 ? "BLANK7.DAT" : "other" n) }
           next }
  open { print > out }' "$doc"
cd "$work"
"$bin" activity --nuclide C-14 --scintillator 1 --background BLANK7.DAT --sources RUN7.DAT \
  --no-table >console.txt 2>stderr.txt || { echo "status $?"; cat stderr.txt; exit 1; }
grep -q "MEAN SOLUTION ACTIVITY =     8.482 +-  .028 kBq/g" CALC.RES || { tail -30 CALC.RES; exit 1; }
echo "the examples of formats.md analyse as documented"
