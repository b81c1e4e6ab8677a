#!/usr/bin/env bash
# The watch mode (/W) against the setup users build for rsync: a loop that
# waits with inotifywait (for a file written and closed, removed or moved)
# and runs rsync over the whole tree on each batch.
# Prints the median time from writing a file to its mirror standing in the
# target, over CHANGES changes spread over the tree, for both; then the
# watch's processor use over IDLE seconds of nothing changing, and the
# memory of a watch over DIRECTORIES directories.
#
#   bench/watch_latency.sh RAMIFEXOR [--tiny] [--changes N] [--idle SECONDS]
#                          [--directories N]
#
# Defaults: 100 changes over 20,000 files in 200 directories, a minute of
# idle, 100,000 directories (as root the watch limit is raised for it and
# restored after; elsewhere that part is skipped where the limit is lower).
# --tiny checks the script on a tiny tree (CI does that).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(realpath "$1")"
shift
changes=100 idle=60 memory_dirs=100000 dirs=200 files=100
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) changes=5 idle=1 memory_dirs=300 dirs=5 files=10 ;;
    --changes) changes="$2"; shift ;;
    --idle) idle="$2"; shift ;;
    --directories) memory_dirs="$2"; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
"$here/scripts/install-deps.sh" bench >&2

work="$(mktemp -d)"
pids=()
restore=""
watches=/proc/sys/fs/inotify/max_user_watches
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -z "$restore" ] || echo "$restore" > "$watches" || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/bench/make_tree.py" small "$work/src" "$dirs" "$files" >&2
mapfile -t subdirs < <(cd "$work/src" && find . -mindepth 1 -type d | sort)
[ "${#subdirs[@]}" -gt 0 ] || subdirs=(.)

# Waits until `target/name` holds what `source/name` holds; milliseconds
# from `start` (nanoseconds) to then.
wait_for_copy() {
  local source="$1" target="$2" start="$3" i
  for ((i = 0; i < 60000; i++)); do
    if cmp -s "$source" "$target" 2>/dev/null; then
      echo $((($(date +%s%N) - start) / 1000000))
      return
    fi
    sleep 0.002
  done
  echo "no mirror of $source within two minutes" >&2
  exit 1
}

# CHANGES files written one after the other, each waited for, spread over
# the directories; prints the latencies in milliseconds.
changes_into() {
  local target="$1" tag="$2" i dir name start
  for ((i = 0; i < changes; i++)); do
    dir="${subdirs[$(((i * 7) % ${#subdirs[@]}))]}"
    name="$dir/$tag-change-$i"
    start=$(date +%s%N)
    head -c 4096 /dev/urandom > "$work/src/$name"
    wait_for_copy "$work/src/$name" "$target/$name" "$start"
    # Time for both setups to settle before the next change.
    sleep 0.3
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Starts "$@" in a process group of its own (so that cleanup ends all of
# it) and prints its process id.
start_group() {
  setsid "$@" > /dev/null 2>&1 &
  echo $!
}

# --- Ours --------------------------------------------------------------------
"$tool" "$work/src" "$work/ours" > /dev/null
ours_pid=$(start_group "$tool" "$work/src" "$work/ours" /LD /LV /W)
pids+=("$ours_pid")
# Ready once a first probe is mirrored.
wait_for_copy_probe() {
  local target="$1"
  echo probe > "$work/src/probe-$2"
  wait_for_copy "$work/src/probe-$2" "$target/probe-$2" "$(date +%s%N)" > /dev/null
}
wait_for_copy_probe "$work/ours" ours
mapfile -t ours < <(changes_into "$work/ours" ours)

# Processor time of the idle watch, from /proc (clock ticks).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before=$(ticks "$ours_pid")
sleep "$idle"
after=$(ticks "$ours_pid")
hz=$(getconf CLK_TCK)
idle_share=$(echo "scale=3; 100 * ($after - $before) / $hz / $idle" | bc)
kill -INT "$ours_pid"
wait "$ours_pid" 2>/dev/null || true
pids=()

# --- The peers' setup: inotifywait and rsync ------------------------------------
rsync -a --delete "$work/src/" "$work/peer/"
# inotifywait in monitor mode loses nothing between two rsync runs; each
# batch (the notes that came within 50 ms of each other) gets one rsync.
cat > "$work/peer_loop.sh" <<LOOP
inotifywait -m -r -q -e close_write,delete,move --format x "$work/src" | while read -r _; do
  while read -r -t 0.05 _; do :; done
  rsync -a --delete "$work/src/" "$work/peer/"
done
LOOP
peer_pid=$(start_group bash "$work/peer_loop.sh")
pids+=("$peer_pid")
sleep 1
wait_for_copy_probe "$work/peer" peer
mapfile -t peer < <(changes_into "$work/peer" peer)
kill -TERM -- "-$peer_pid" 2>/dev/null || true
wait "$peer_pid" 2>/dev/null || true
pids=()

ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "$((dirs * files)) files in $dirs directories, $changes changes, $(nproc) processors," \
  "load $(cut -d' ' -f1-3 /proc/loadavg):"
echo "  change to mirror, median: ours $ours_median ms, inotifywait+rsync $peer_median ms" \
  "(ratio $(echo "scale=2; $ours_median / $peer_median" | bc))"
echo "  idle watch over $idle s: $idle_share % of one processor"

# --- Memory of a watch over many directories -----------------------------------
limit=$(cat "$watches")
if [ "$limit" -lt $((memory_dirs + 1000)) ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "  memory: skipped, the watch limit ($limit) is below $memory_dirs directories" \
      "and raising it takes root"
    exit 0
  fi
  restore="$limit"
  echo $((memory_dirs + 100000)) > "$watches"
fi
mkdir -p "$work/many"
python3 - "$work/many" "$memory_dirs" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // 1000), "e%05d" % i)
    os.makedirs(d, exist_ok=True)
PY
many_pid=$(start_group "$tool" "$work/many" "$work/many-copy" /W)
pids+=("$many_pid")
probe="$work/many/d000/probe"
echo probe > "$probe"
wait_for_copy "$probe" "$work/many-copy/d000/probe" "$(date +%s%N)" > /dev/null
sleep 1
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$many_pid/status")
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$many_pid/status")
echo "  watch over $(find "$work/many" -type d | wc -l) directories: $((rss / 1024)) MiB" \
  "resident, $((peak / 1024)) MiB at the peak"
