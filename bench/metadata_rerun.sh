#!/usr/bin/env bash
# The unchanged rerun of 200,000 tiny files (200 directories of 1,000) with
# the switches of a system backup, /SL /M /H /U, against a plain rerun and
# against rsync -aHAX, each timed RUNS times
# in turn, medians printed. Run it as root for the owners; it needs some
# 800 MB in SCRATCH.
#
#   bench/metadata_rerun.sh [BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/ramifexor}"
runs="${2:-7}"
scratch="$(mktemp -d "${SCRATCH:-/tmp}/metadata-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
python3 bench/make_tree.py tiny "$scratch/src" 200 1000
"$binary" "$scratch/src" "$scratch/plain" > /dev/null
backup=(/SL /M /H /U)
"$binary" "$scratch/src" "$scratch/meta" "${backup[@]}" > /dev/null
rsync -aHAX "$scratch/src/" "$scratch/rsync/"
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$scratch/plain.t"; : > "$scratch/meta.t"; : > "$scratch/rsync.t"
for _ in $(seq "$runs"); do
  seconds "$binary" "$scratch/src" "$scratch/plain" >> "$scratch/plain.t"
  seconds "$binary" "$scratch/src" "$scratch/meta" "${backup[@]}" >> "$scratch/meta.t"
  seconds rsync -aHAX "$scratch/src/" "$scratch/rsync/" >> "$scratch/rsync.t"
done
plain=$(median < "$scratch/plain.t")
meta=$(median < "$scratch/meta.t")
peer=$(median < "$scratch/rsync.t")
echo "plain rerun $plain s, /SL /M /H /U rerun $meta s, rsync -aHAX $peer s"
echo "/SL /M /H /U against plain: $(echo "scale=3; $meta / $plain" | bc) (goal at most 1.15);" \
  "against rsync -aHAX: $(echo "scale=3; $meta / $peer" | bc) (goal below 1)"
