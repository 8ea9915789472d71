#!/usr/bin/env bash
# Runs one whole-dialog case: the program in a fresh working directory with
# the case's files, its answers piped in, and the console transcript, the
# report, standard error and the exit status compared with the expected
# files of the case.
#
#   run_case.sh BINARY SOURCE_DIR CASE_DIR [--update]
#
# A case directory holds:
#   answers           what is typed at the console (standard input)
#   files             optional: lines "PATH [NAME]" of files to copy from the
#                     source tree into the working directory
#   work/             optional: files copied into the working directory
#   env               optional: lines NAME=VALUE set for the run
#   args              optional: the command-line arguments, one per line
#   expected.console  the complete standard output
#   expected.report   optional: the complete CALC.RES
#   expected.status   optional: the exit status (0 when absent)
#   expected.stderr   optional: the complete standard error
#   expected.files    optional: lines "NAME EXPECTED" of other produced files
set -u
bin=$1 src=$2 case=$(cd "$3" && pwd) update=${4:-}
name=$(basename "$case")
work=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-dialog-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -f "$case/files" ]; then
  while read -r path dest; do
    [ -z "$path" ] && continue
    cp -r "$src/$path" "$work/${dest:-$(basename "$path")}"
  done < "$case/files"
fi
[ -d "$case/work" ] && cp -r "$case/work/." "$work/"

args=()
if [ -f "$case/args" ]; then
  while IFS= read -r a; do args+=("$a"); done < "$case/args"
fi
envs=()
if [ -f "$case/env" ]; then
  while IFS= read -r e; do
    [ -n "$e" ] && envs+=("${e//@WORK@/$work}")
  done < "$case/env"
fi

status=0
(cd "$work" && env "${envs[@]}" timeout 120 "$bin" "${args[@]}" \
   < "$case/answers" > "$work/.console" 2> "$work/.stderr") || status=$?

fail=0
compare() {  # compare EXPECTED ACTUAL LABEL
  if [ -n "$update" ]; then cp "$2" "$1"; return; fi
  if ! cmp -s "$1" "$2"; then
    echo "--- $3 differs ($1):"
    diff -u "$1" "$2" | head -n 60
    fail=1
  fi
}
compare "$case/expected.console" "$work/.console" "console transcript"
if [ -f "$case/expected.report" ] || { [ -n "$update" ] && [ -f "$work/CALC.RES" ]; }; then
  compare "$case/expected.report" "$work/CALC.RES" "report CALC.RES"
fi
if [ -f "$case/expected.stderr" ]; then
  compare "$case/expected.stderr" "$work/.stderr" "standard error"
fi
if [ -f "$case/expected.files" ]; then
  while read -r produced expected; do
    [ -z "$produced" ] && continue
    compare "$case/$expected" "$work/$produced" "file $produced"
  done < "$case/expected.files"
fi
want=0
[ -f "$case/expected.status" ] && want=$(cat "$case/expected.status")
if [ -n "$update" ]; then
  [ "$status" != 0 ] && echo "$status" > "$case/expected.status"
elif [ "$status" != "$want" ]; then
  echo "--- exit status $status, expected $want"
  sed 's/^/stderr: /' "$work/.stderr" | head -n 20
  fail=1
fi
exit $fail
