#!/usr/bin/env bash
# Times an unchanged rerun of 200,000 small files (400 directories of 500,
# each with one symbolic link beside them) plainly and with /SL /U, warm
# caches, best of five each, as the figure README's Speed section gives.
#
#   bench/links_rerun.sh [BINARY] [SCRATCH]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/ramifexor}"
scratch="${2:-$(mktemp -d)}"
src="$scratch/src" dst="$scratch/dst"
if [ ! -d "$src" ]; then
  python3 bench/make_tree.py tiny "$src" 400 500
  for d in "$src"/d*; do ln -s f000.dat "$d/link"; done
fi
# Each way has its own target: a plain run copies the links' files over the
# links a /SL run made.
"$binary" "$src" "$dst.plain" > /dev/null
"$binary" "$src" "$dst.links" /SL /U > /dev/null
best() {
  local target="$1"
  shift
  local best_ms=""
  for _ in 1 2 3 4 5; do
    local start end ms
    start=$(date +%s%N)
    "$binary" "$src" "$target" "$@" > /dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
  done
  echo "$best_ms"
}
plain=$(best "$dst.plain")
with=$(best "$dst.links" /SL /U)
echo "unchanged rerun, 200,000 files: plain ${plain} ms, /SL /U ${with} ms"
