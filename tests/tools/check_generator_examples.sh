#!/usr/bin/env bash
# The bundled example measurement was made with
#   zeplix-generate --library examples/DONNE.TAB --source examples/SOURCES.DAT \
#                   --background examples/BACKGR.DAT
# and the counter example with
#   zeplix-generate --library examples/DONNE.TAB --sources 2 --points 5 --reps 2 \
#                   --bg-reps 1 --time 1000 --counter-dir examples/counter
# (its README.md says so), and the Fe-55 example with the command of
# examples/fe55/README.md; the generator must still give them byte for byte.
#
#   check_generator_examples.sh GENERATOR SOURCE_DIR
set -u
gen=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-generator-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" --library "$src/examples/DONNE.TAB" --source "$work/SOURCES.DAT" \
       --background "$work/BACKGR.DAT" || exit 1
status=0
for f in SOURCES.DAT BACKGR.DAT; do
  cmp "$src/examples/$f" "$work/$f" || status=1
done
"$gen" --library "$src/examples/DONNE.TAB" --sources 2 --points 5 --reps 2 --bg-reps 1 --time 1000 \
       --counter-dir "$work/counter" || exit 1
diff -r -x README.md "$src/examples/counter" "$work/counter" >/dev/null || { echo "examples/counter differs"; status=1; }
mkdir "$work/fe55"
"$gen" --library "$src/examples/DONNE.TAB" --nuclide Fe-55 --decay-data "$src/data/decay/pennuc/Fe-55.PenNuc.txt" \
       --scintillator 2 --activity 200 --kb 0.0105 --eta-high 3 --eta-low 0.5 --time 300 \
       --source "$work/fe55/SOURCES.DAT" --background "$work/fe55/BACKGR.DAT" || exit 1
for f in SOURCES.DAT BACKGR.DAT; do
  cmp "$src/examples/fe55/$f" "$work/fe55/$f" || status=1
done
exit $status
