#!/usr/bin/env bash
# The validation tool asked for help says how to call it and succeeds; a run
# stopped by SIGTERM while it computes leaves the page and the plots that
# were there as they were, and no temporary directory, neither beside them
# nor in TMPDIR.
#
#   check_validation_interrupted.sh TOOL SOURCE_DIR
set -u
tool=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-validation-stop.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

help=$("$tool" --help) || fail "--help exited with $?"
case $help in usage:*) ;; *) fail "--help printed: $help" ;; esac

out=$work/out tmp=$work/tmp
mkdir -p "$out/validation" "$tmp"
echo "the committed page" >"$out/validation.md"
echo "<svg>committed</svg>" >"$out/validation/committed.svg"

TMPDIR=$tmp "$tool" --root "$src" --out "$out" 2>"$work/stderr" &
pid=$!
# Stop it once it is computing: its scratch directory in TMPDIR exists.
for _ in $(seq 1 200); do
  compgen -G "$tmp/zeplix-validation-*" >/dev/null && break
  sleep 0.05
done
sleep 0.3
kill -TERM $pid
wait $pid
status=$?
[ $status -ne 0 ] || fail "the run was not stopped (exit 0); it ended before the signal"
[ "$(cat "$out/validation.md")" = "the committed page" ] || fail "the page was changed"
[ "$(ls -A "$out/validation")" = "committed.svg" ] || fail "the plots were changed: $(ls -A "$out/validation")"
[ "$(cat "$out/validation/committed.svg")" = "<svg>committed</svg>" ] || fail "the plot was changed"
[ "$(ls -A "$out")" = "$(printf 'validation\nvalidation.md')" ] || fail "left beside the page: $(ls -A "$out")"
[ -z "$(ls -A "$tmp")" ] || fail "left in TMPDIR: $(ls -A "$tmp")"
grep -q "interrupted" "$work/stderr" || fail "no message on stderr: $(cat "$work/stderr")"
exit 0
