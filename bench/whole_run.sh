#!/usr/bin/env bash
# Times whole runs of the mirror against cp, rsync and rclone, and against
# the floor of a bare walk; see bench/whole_run.py. Installs what it lacks and
# builds a Release binary first.
#
#   bench/whole_run.sh [--runs N] [--big] [--million] [--tiny]
#                      [--latency-runs N] [--delays MS,...] [--latency-only]
#                      [--only TEXT]
#
# --big adds the 200,000-file tree (about 2 GB and some minutes to make),
# also its rerun with cold caches (as root); --million the first copy of
# 1,000,000 tiny files (some minutes to make);
# --only TEXT (repeatable) runs the scenarios whose names contain TEXT alone;
# --tiny checks the script on tiny trees (CI does that). The trees live in
# RAMIFEXOR_BENCH_DIR (default: a fresh temporary directory, removed after).
#
# The latency scenarios mirror onto targets whose every metadata call waits
# 1 ms or 5 ms: a FUSE mount of bench/slow_fs.cc over a local directory for
# each delay, mounted here and unmounted on every way out. They need root,
# /dev/fuse and libfuse3; elsewhere they are skipped with the reason.
# --latency-only runs them alone (and draws no chart); --delays picks which.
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
targets=(ramifexor ramifexor_bare_walk)
slow_fs=""
if grep -q '^FUSE3_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
  targets+=(ramifexor_slow_fs)
  slow_fs="$build/ramifexor_slow_fs"
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target "${targets[@]}" >&2

work="${RAMIFEXOR_BENCH_DIR:-}"
remove_work=""
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  remove_work=yes
fi

# What the way out undoes: the benchmark itself (its own process group, so
# that the commands it runs end with it), the mounts, their file systems and
# the temporary trees, in that order; removing the trees through a mount
# would cost the delay of every call.
runner=""
mounts=()
daemons=()
clean_up() {
  local status=$? mount pid
  trap - EXIT INT TERM HUP
  if [ -n "$runner" ]; then
    kill -TERM -- "-$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  for mount in "${mounts[@]}"; do
    if mountpoint -q "$mount"; then
      # Lazily where something still holds the mount.
      fusermount3 -u "$mount" 2>/dev/null || fusermount3 -u -z "$mount" 2>/dev/null ||
        umount -l "$mount" 2>/dev/null || echo "$0: could not unmount $mount" >&2
    fi
  done
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$remove_work" ] || rm -rf "$work"
  exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Mounts bench/slow_fs.cc for each delay below $work/latency, or says why not.
latency=(--latency-skipped)
mount_slow_targets() {
  local delay mount reason=""
  if [ "$(id -u)" -ne 0 ]; then
    reason="mounting the slow FUSE file system needs root"
  elif [ ! -c /dev/fuse ]; then
    reason="there is no /dev/fuse"
  elif [ -z "$slow_fs" ]; then
    reason="libfuse3 was not found, so bench/slow_fs.cc was not built"
  elif ! command -v fusermount3 >/dev/null || ! command -v rclone >/dev/null; then
    reason="fusermount3 or rclone is missing"
  fi
  if [ -n "$reason" ]; then
    latency+=("$reason")
    return
  fi
  for delay in 1 5; do
    mount="$work/latency/${delay}ms"
    # A mount that a killed run left behind answers nothing.
    if mountpoint -q "$mount"; then fusermount3 -u -z "$mount"; fi
    mkdir -p "$mount" "$mount.backing"
    # In a process group of its own (set -m), which a ^C does not reach: it
    # ends once unmounted, when nothing uses it any more.
    set -m
    "$slow_fs" --delay-us $((delay * 1000)) "$mount.backing" "$mount" -f </dev/null &
    set +m
    daemons+=($!)
    mounts+=("$mount")
    for _ in $(seq 1 100); do
      mountpoint -q "$mount" && break
      kill -0 "$!" 2>/dev/null || break
      sleep 0.1
    done
    if ! mountpoint -q "$mount"; then
      latency+=("$slow_fs could not mount $mount (see its message above)")
      return
    fi
  done
  latency=(--latency "$work/latency")
}
mount_slow_targets
[ "${latency[0]}" = --latency ] || echo "$0: skipping the latency scenarios: ${latency[1]}" >&2

# In a process group of its own, so that the way out ends the command it is
# timing too; waited for in the background, so that a signal to this script
# is acted on at once.
set -m
python3 "$here/bench/whole_run.py" --tool "$build/ramifexor" --walk "$build/ramifexor_bare_walk" \
  --work "$work" --chart "$chart" "${latency[@]}" "$@" </dev/null &
set +m
runner=$!
status=0
wait "$runner" || status=$?
runner=""
exit "$status"
