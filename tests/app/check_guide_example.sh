#!/usr/bin/env bash
# The decay-corrected standardisation of docs/guide.md (section 12) runs as
# the guide says: its commands, taken from the guide between its markers,
# run in a scratch folder from the checkout's examples; the import corrects
# for decay, the analysis with its budget and adaptive Monte Carlo ends
# well, and the printed PDF (pdftotext) holds the report number, the
# laboratory, "page N of M" on its pages, the reference time and the
# headline that the Monte Carlo's verdict chose.
#
# One change to the guide's commands: the adaptive Monte Carlo is given a
# stated tolerance of 0.05 kBq/g (--mc-tolerance), which it reaches in two
# batches (2 x 10^4 draws), so that the test takes seconds rather than the
# half minute of the tolerance of u_c (6 x 10^4 draws).
#
# Without Chromium or pdftotext the test says so and exits with 77 (CTest:
# skipped).
#   check_guide_example.sh BINARY SOURCE_DIR
set -euo pipefail
bin=$(realpath "$1")
src=$(realpath "$2")
command -v chromium >/dev/null || { echo "SKIPPED: chromium is not installed (tools/install-deps installs it)"; exit 77; }
command -v pdftotext >/dev/null || { echo "SKIPPED: pdftotext is not installed (poppler-utils)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The indented lines between the markers, continuations joined.
awk '/<!-- guide commands: begin -->/ { on = 1; next }
     /<!-- guide commands: end -->/ { on = 0 }
     on && /^    / { sub(/^    /, ""); line = line $0
                     if (line ~ /\\$/) { sub(/\\$/, "", line); next }
                     print line; line = "" }' "$src/docs/guide.md" >"$work/commands"
[ "$(grep -c '^zeplix7 ' "$work/commands")" = 2 ] || { echo "the guide's commands were not found:"; cat "$work/commands"; exit 1; }

cd "$work"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  case "$line" in
    "cd "*) cd "${line#cd }" ;;
    zeplix7\ *)
      line=${line#zeplix7 }
      [[ "$line" == *"--monte-carlo auto"* ]] && line="$line --mc-tolerance 0.05"
      # The words of the line (no quoting in the guide's commands).
      read -r -a words <<<"$line"
      if ! "$bin" "${words[@]}" >"out$n.txt" 2>"err$n.txt"; then
        echo "command $n ended with status $?: zeplix7 $line"
        cat "out$n.txt" "err$n.txt"
        exit 1
      fi ;;
    *) (cd "$work" && eval "${line//examples\//$src/examples/}") ;;
  esac
done <"$work/commands"

fail() { echo "FAILED: $*"; exit 1; }
head -3 F18.DAT | tail -1 | grep -q "(rate x T, decay to 20261222T080000Z, net of acc.)" ||
  fail "the import did not record its corrections in F18.DAT: $(sed -n 3p F18.DAT)"
[ -s report.html ] && [ -s report.pdf ] || fail "no report.html or report.pdf"
pdftotext -layout report.pdf report.txt
pages=$(grep -c $'\f' report.txt || true)
for wanted in "Report EX-2026-0117" "Example Radionuclide Metrology Laboratory" "page 1 of $pages" \
              "page $pages of $pages" "2026-12-22T08:00:00Z (UTC); the rates were corrected for decay to it at import" \
              "Authorised by"; do
  grep -qF "$wanted" report.txt || fail "the PDF does not hold \"$wanted\""
done
grep -q "Draft: no report identity" report.txt && fail "the PDF says it is a draft"
# The headline follows the verdict of the budget's JSON.
verdict=$(python3 -c 'import json,sys; m=json.load(open("budget.json"))["monte_carlo"]; print(m["validation"]["gum_validated"], m["draws"], m["adaptive"]["stabilised"])')
read -r validated draws stabilised <<<"$verdict"
[ "$stabilised" = True ] || fail "the adaptive Monte Carlo did not reach its tolerance"
if [ "$validated" = True ]; then
  grep -qF "validated by Monte Carlo, $draws draws" report.txt || fail "no \"validated by Monte Carlo, $draws draws\" headline"
else
  grep -qF "coverage interval of the Monte Carlo" report.txt || fail "no Monte Carlo interval headline"
  grep -qF "($draws draws)" report.txt || fail "the headline does not state the $draws draws"
fi
grep -qF "adaptive (GUM Supplement 1, 7.9)" out5.txt || fail "the summary does not state the adaptive run"
echo "the guide's decay-corrected example runs as the guide says: $pages A4 pages, $draws draws, GUM validated: $validated"
