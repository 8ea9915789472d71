#!/usr/bin/env bash
# Makes the joined stopping-power table again from the received table and
# compares it with data/stopping-power/joined.txt byte for byte.
#
#   check_joined_stopping_power.sh SOURCE_DIR
set -u
src=$1
out=$(mktemp "${TMPDIR:-/tmp}/zeplix-joined.XXXXXX")
trap 'rm -f "$out"' EXIT
python3 "$src/tools/data/join_stopping_power.py" "$src/data/stopping-power/TandataUG.txt" "$out" || exit 1
if ! cmp "$src/data/stopping-power/joined.txt" "$out"; then
  echo "data/stopping-power/joined.txt is not what tools/data/join_stopping_power.py makes" >&2
  exit 1
fi
