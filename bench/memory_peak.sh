#!/usr/bin/env bash
# Peak memory (maximum resident set) and time of a first copy and of an
# unchanged rerun: 200,000 tiny files in one directory against the same
# number in 1,000 directories of 200, for the given worker switches. The
# peak should stay flat in the size of the largest directory. Needs GNU
# time at /usr/bin/time and some 1 GB in SCRATCH.
#
#   bench/memory_peak.sh [BINARY] [SWITCHES...]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/ramifexor}"
shift $(( $# > 0 ? 1 : 0 ))
scratch="$(mktemp -d "${SCRATCH:-/tmp}/memory-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
python3 bench/make_tree.py tiny "$scratch/flat" 1 200000
python3 bench/make_tree.py tiny "$scratch/spread" 1000 200
peak() {
  /usr/bin/time -f "%M %e" -o "$scratch/time" "$binary" "$@" > /dev/null 2>&1 || true
  read -r kbytes seconds < "$scratch/time"
  echo "$(( kbytes / 1024 )) MiB, $seconds s"
}
for tree in flat spread; do
  echo "$tree first copy: $(peak "$scratch/$tree" "$scratch/$tree.copy" "$@")"
  echo "$tree rerun:      $(peak "$scratch/$tree" "$scratch/$tree.copy" "$@")"
done
