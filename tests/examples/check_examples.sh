#!/usr/bin/env bash
# The example journals are what their generator writes, and each opens with at most one
# "Cannot decode" message, so a newcomer's first run does not click through many boxes.
#
#   check_examples.sh SOURCE_DIR QUILLMERE_CONVERT
set -euo pipefail

source_dir=$1
convert=$2
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
failures=0

python3 "$source_dir/examples/make_examples.py" "$fresh" >/dev/null
for journal in "$fresh"/*.dat; do
  name=$(basename "$journal")
  if ! cmp -s "$journal" "$source_dir/examples/$name"; then
    echo "check_examples: examples/$name differs from what make_examples.py writes" >&2
    failures=$((failures + 1))
  fi
  messages=$("$convert" -o /dev/null "$source_dir/examples/$name" 2>&1 | grep -c 'Cannot decode' || true)
  if ((messages > 1)); then
    echo "check_examples: examples/$name gives $messages messages" >&2
    failures=$((failures + 1))
  fi
done
[[ -n $(ls "$fresh") ]] || { echo "check_examples: the generator wrote nothing" >&2; exit 1; }
((failures == 0))
