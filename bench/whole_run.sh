#!/usr/bin/env bash
# Times whole runs of the mirror against cp and rsync, and against the floor
# of a bare walk; see bench/whole_run.py. Installs what it lacks and builds a
# Release binary first.
#
#   bench/whole_run.sh [--runs N] [--big] [--tiny]
#
# --big adds the 200,000-file tree (about 2 GB and some minutes to make);
# --tiny checks the script on tiny trees (CI does that). The trees live in
# RAMIFEXOR_BENCH_DIR (default: a fresh temporary directory, removed after).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# The chart needs gnuplot; the check on tiny trees makes none. What is
# missing comes through install-deps.sh, which knows when there is no sudo.
purposes=(bench)
chart=""
if [[ " $* " != *" --tiny "* ]]; then
  purposes+=(chart)
  chart="$here/bench/whole_run.png"
fi
"$here/scripts/install-deps.sh" "${purposes[@]}" >&2

build="$here/build-bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAMIFEXOR_TESTS=OFF \
  -DRAMIFEXOR_BENCHMARKS=ON >&2
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target ramifexor ramifexor_bare_walk >&2

work="${RAMIFEXOR_BENCH_DIR:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
python3 "$here/bench/whole_run.py" --tool "$build/ramifexor" --walk "$build/ramifexor_bare_walk" \
  --work "$work" --chart "$chart" "$@"
