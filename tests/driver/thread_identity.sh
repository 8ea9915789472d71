#!/usr/bin/env bash
# The number of threads must not change a byte of the output: an activity
# run of the bundled example and of a generated measurement of 12 sources x
# 30 counting points (every source and point slot of the run state in use)
# is made with ZEPLIX_THREADS=1 (sequential), 2, 8 and unset (one thread
# per hardware thread); the console transcript, CALC.RES, standard error
# and the exit status of every run must equal those of the sequential run.
#
#   thread_identity.sh BINARY GENERATOR SOURCE_DIR
set -u
bin=$1 gen=$2 src=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
answers=$src/examples/activity.answers
fail=0

# A bound on one run, not an expectation: the 12 x 30 run takes about a
# second with AVX2, and some twenty times that on a processor without
# fused multiply-add, where the exponential emulates it.
run_limit=600

# run_case NAME DIR: runs DIR at every thread count into DIR/out.<count>/.
run_case() {
  local name=$1 dir=$2 t status
  for t in 1 2 8 default; do
    mkdir -p "$dir/out.$t"
    status=0
    if [ "$t" = default ]; then
      (cd "$dir" && env -u ZEPLIX_THREADS timeout "$run_limit" "$bin" < "$answers" \
         > "out.$t/console" 2> "out.$t/stderr") || status=$?
    else
      (cd "$dir" && ZEPLIX_THREADS=$t timeout "$run_limit" "$bin" < "$answers" \
         > "out.$t/console" 2> "out.$t/stderr") || status=$?
    fi
    echo "$status" > "$dir/out.$t/status"
    mv "$dir/CALC.RES" "$dir/out.$t/CALC.RES" 2> /dev/null
  done
  if [ "$(cat "$dir/out.1/status")" != 0 ] || [ ! -s "$dir/out.1/CALC.RES" ]; then
    echo "--- $name: the sequential run failed (status $(cat "$dir/out.1/status"))"
    head -n 20 "$dir/out.1/stderr"
    fail=1
    return
  fi
  for t in 2 8 default; do
    for f in console CALC.RES stderr status; do
      if ! cmp -s "$dir/out.1/$f" "$dir/out.$t/$f"; then
        echo "--- $name: $f with ZEPLIX_THREADS=$t differs from the sequential run:"
        diff -u "$dir/out.1/$f" "$dir/out.$t/$f" | head -n 40
        fail=1
      fi
    done
  done
}

mkdir "$work/example"
cp "$src/examples/DONNE.TAB" "$src/examples/BACKGR.DAT" "$src/examples/SOURCES.DAT" "$work/example/"
run_case example "$work/example"

mkdir "$work/generated"
cp "$src/examples/DONNE.TAB" "$work/generated/"
if ! (cd "$work/generated" && "$gen" --library DONNE.TAB --sources 12 --points 30 --seed 7 > /dev/null); then
  echo "--- the generator failed"
  exit 1
fi
run_case generated "$work/generated"

[ "$fail" = 0 ] && echo "same bytes at 1, 2, 8 and the default number of threads"
exit "$fail"
