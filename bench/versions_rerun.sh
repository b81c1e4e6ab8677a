#!/usr/bin/env bash
# Times a rerun in which nothing changed, with /V and without: keeping
# versions must cost nothing where there is nothing to keep. Alternates the
# two, RUNS times each (default 15), with warm caches, /LD /LV on, and prints
# the median and the spread of each.
#
#   bench/versions_rerun.sh RAMIFEXOR [RUNS [DIRECTORIES FILES_PER_DIRECTORY]]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="$1"
runs="${2:-15}"
dirs="${3:-200}"
files="${4:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/bench/make_tree.py" small "$work/src" "$dirs" "$files"
"$tool" "$work/src" "$work/dst" > /dev/null

# Milliseconds of one run with the given switches.
one_run() {
  local start end
  start=$(date +%s%N)
  "$tool" "$work/src" "$work/dst" /LD /LV "$@" > /dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

plain=() keeping=()
for _ in $(seq 1 "$runs"); do
  plain+=("$(one_run)")
  keeping+=("$(one_run /V "$work/versions")")
done
[ ! -e "$work/versions" ] || [ -z "$(ls -A "$work/versions")" ] ||
  { echo "a rerun kept something" >&2; exit 1; }

summary() {
  sort -n | awk '{ v[NR] = $1 } END { printf "median %d ms (min %d, max %d)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
echo "$((dirs * files)) files, $dirs directories, $runs reruns each, nothing changed:"
printf '  without /V: '; printf '%s\n' "${plain[@]}" | summary
printf '  with /V:    '; printf '%s\n' "${keeping[@]}" | summary
