#!/usr/bin/env bash
# The real program watching a real tree while another process edits it:
# files made, appended, replaced by rename, removed, directories made,
# renamed and removed, each mirrored (the trees compared whole, with a
# generous limit and never a bound on speed); a change made while a pass
# copies is mirrored by the next; SIGINT, SIGTERM and SIGHUP during a copy
# end the watch with the summary and no temporary file; and, as root, a
# tiny notification queue and a tiny limit of watches fall back to whole
# passes that still mirror everything.
#   watch_run.sh RAMIFEXOR SLOW_COPIES_LIBRARY
set -euo pipefail
tool="$1"
slow="$2"
# A sanitized program wants its runtime loaded first.
runtime="$(ldd "$tool" | awk '/libasan/ { print $3 }')"
[ -z "$runtime" ] || slow="$runtime:$slow"
base="$(mktemp -d)"
pid=""
restore=()
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  for setting in "${restore[@]}"; do
    echo "${setting#*=}" > "${setting%%=*}" || true
  done
  rm -rf "$base"
}
trap cleanup EXIT

src="$base/src"
dst="$base/dst"
out="$base/out"
err="$base/err"

fail() {
  echo "FAIL: $*" >&2
  echo "--- standard output:" >&2
  tr -d '\r' < "$out" >&2 || true
  echo "--- standard error:" >&2
  cat "$err" >&2 || true
  exit 1
}

# Whether the target holds what the source holds, names and contents.
mirrored() { diff -r "$src" "$dst" > /dev/null 2>&1; }

# Waits up to two minutes for `mirrored`: far longer than any machine takes.
wait_mirrored() {
  local what="$1" i
  for ((i = 0; i < 1200; i++)); do
    mirrored && return 0
    sleep 0.1
  done
  fail "$what: not mirrored within two minutes"
}

# Waits up to two minutes for a copy to be under way: its temporary file
# stands in the target. (The output, redirected, leaves only between passes.)
wait_copying() {
  local i
  for ((i = 0; i < 12000; i++)); do
    find "$dst" -name '~Ramifexor~*' 2>/dev/null | grep -q . && return 0
    sleep 0.01
  done
  fail "no copy under way within two minutes"
}

plant() {
  rm -rf "$src" "$dst"
  mkdir -p "$src/a" "$src/b/deep" "$src/c"
  for f in a/one b/two b/deep/three c/four top; do echo "$f" > "$src/$f"; done
  # Old times: every edit below makes a file newer than its copy.
  find "$src" -exec touch -d '2020-01-01 10:00' {} +
}

start() {
  : > "$out"
  : > "$err"
  "$tool" "$src" "$dst" /LD /LV /W "$@" > "$out" 2> "$err" &
  pid=$!
  wait_mirrored "first pass"
}

# The same, the copies slowed down by the preloaded library.
start_slowed() {
  : > "$out"
  : > "$err"
  LD_PRELOAD="$slow" "$tool" "$src" "$dst" /LD /LV /W "$@" > "$out" 2> "$err" &
  pid=$!
  wait_mirrored "first pass"
}

# Ends the watch with `signal`; the run must end as a whole run ends.
stop() {
  local signal="$1" status=0
  kill -"$signal" "$pid"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIG$signal"
  tail -c 200 "$out" | tr -d '\r' | grep -q "^Schreiben: .* kByte/s$" || fail "no summary"
  [ "$(tail -c 4 "$out" | od -An -c | tr -d ' ')" = '\r\n\r\n' ] || fail "no closing empty line"
  if find "$dst" -name '~Ramifexor~*' | grep -q .; then fail "a temporary file stayed"; fi
}

# --- Every kind of change, each mirrored ------------------------------------
plant
start
echo made > "$src/a/made"
wait_mirrored "file made"
echo more >> "$src/a/one"
wait_mirrored "file appended"
echo replaced > "$src/b/.two.new" && mv "$src/b/.two.new" "$src/b/two"
wait_mirrored "file replaced by rename"
rm "$src/c/four"
wait_mirrored "file removed"
mkdir -p "$src/d/e" && echo x > "$src/d/e/x" && echo y > "$src/d/y"
wait_mirrored "directories made"
mv "$src/b" "$src/b2"
wait_mirrored "directory renamed"
echo z > "$src/b2/deep/z"
wait_mirrored "file made in the renamed directory"
mv "$src/b2/deep" "$src/a/deep"
wait_mirrored "directory moved into another"
rm -r "$src/d"
wait_mirrored "directory removed"
echo quick > "$src/a/made"
sleep 0.5
echo again > "$src/a/made"
wait_mirrored "file changed again right after its copy"
grep -q -- '--- [0-9][0-9]\.[0-9][0-9]\.20[0-9][0-9] [0-9:]\{8\} ---' "$out" || fail "no time line"
stop INT

# --- A change while a pass copies, and the signals during a copy --------------
for signal in TERM HUP INT; do
  plant
  # 25 ms a MiB: the 64 MiB copy lasts more than a second and a half.
  start_slowed
  head -c $((64 * 1024 * 1024)) /dev/zero > "$src/c/big"
  wait_copying
  if [ "$signal" = TERM ]; then
    # Made while the pass copies: the next pass mirrors it.
    echo late > "$src/a/late"
    wait_mirrored "change made during a pass"
    head -c $((64 * 1024 * 1024)) /dev/zero > "$src/c/big2"
    wait_copying
  fi
  stop "$signal"
  grep -qF "big (67.108.864 Byte, neu)" "$out" || fail "the interrupted copy's line is missing"
done

# --- As root: a tiny queue and a tiny limit of watches ------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "skipping the kernel's limits: they take root" >&2
  exit 0
fi
queue=/proc/sys/fs/inotify/max_queued_events
watches=/proc/sys/fs/inotify/max_user_watches
restore+=("$queue=$(cat "$queue")" "$watches=$(cat "$watches")")

# The queue's size is taken when the watch is made. The burst comes while a
# slowed copy keeps the watch from reading its queue.
echo 16 > "$queue"
plant
start_slowed
echo "${restore[0]#*=}" > "$queue"
head -c $((64 * 1024 * 1024)) /dev/zero > "$src/c/big"
wait_copying
for i in $(seq 1 200); do echo "$i" > "$src/a/burst$i"; done
wait_mirrored "burst past the queue"
grep -q "Warnung: .*nderungsmeldungen gingen verloren" "$out" || fail "the overflow went unsaid"
stop INT

# Watches for two of the six directories at most: the rest is found by the
# whole passes, here every two seconds.
plant
echo $(($(find /proc/*/fdinfo -type f 2>/dev/null | xargs grep -h '^inotify' 2>/dev/null | wc -l) + 2)) > "$watches"
start /WT 2
echo late > "$src/b/deep/late"
echo late > "$src/c/late"
wait_mirrored "changes in unwatched directories"
echo "${restore[1]#*=}" > "$watches"
grep -q "werden nicht gemeldet, die ganze Quelle wird alle 2 Sekunden abgeglichen" "$out" ||
  fail "the fallback went unsaid"
stop INT
echo "watch runs: ok"
