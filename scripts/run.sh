#!/usr/bin/env bash
# Installs what is missing, builds quillmere with the default preset and starts it. Arguments
# are passed on to the program; with none it opens an example journal.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/install-deps.sh" run
(
  cd "$root"
  cmake --preset default
  cmake --build --preset default --target quillmere
)
if (($# == 0)); then
  set -- "$root/examples/welcome.dat"
fi
exec "$root/build/default/app/quillmere" "$@"
