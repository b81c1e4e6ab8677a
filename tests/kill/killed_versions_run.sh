#!/usr/bin/env bash
# Kills the mirror with SIGKILL at varied moments while it keeps what it
# replaces and removes in a versions folder (/V). After every kill each old
# file stands whole, with its time, in the target or in a run folder; no old
# content is lost. The next run completes the mirror, and what it keeps
# stays found too.
#   killed_versions_run.sh RAMIFEXOR [TRIALS [SEED [VERSIONS-DIR [SWITCH...]]]]
# VERSIONS-DIR (default: inside the scratch directory) may lie on another
# file system, so that the old files are copied there first.
set -euo pipefail
tool="$1"
trials="${2:-30}"
RANDOM="${3:-4711}"
base="$(mktemp -d)"
versions="${4:-$base/versions}"
shift $(($# < 4 ? $# : 4))
extra=("$@")
child=""
cleanup() {
  [ -n "$child" ] && kill -KILL "$child" 2>/dev/null && wait "$child" 2>/dev/null || true
  rm -rf "$base"
  [ "$versions" = "$base/versions" ] || rm -rf "$versions"
}
trap cleanup EXIT

fail() {
  echo "trial $trial: $*" >&2
  exit 1
}

# Old files to replace, orphans to remove, dead branches; every old file
# has content of its own, so that it is found wherever it went.
mkdir -p "$base/src" "$base/old"
for d in $(seq 1 30); do
  mkdir -p "$base/src/d$d" "$base/old/d$d" "$base/old/dead$d/inner"
  for f in 1 2 3 4; do
    echo "new $d $f $RANDOM" > "$base/src/d$d/f$f"
    head -c $((RANDOM % 9000)) /dev/urandom > "$base/old/d$d/f$f"
  done
  echo "orphan $d $RANDOM" > "$base/old/d$d/orphan"
  echo "dead $d $RANDOM" > "$base/old/dead$d/inner/g"
done
touch -d @1600000000 $(find "$base/old" -type f)
touch -d @1700000000 $(find "$base/src" -type f)

reset() {
  rm -rf "$base/dst" "$versions"
  cp -a "$base/old" "$base/dst"
}

# Every old file is whole, with its time, in the target or in a run folder.
check_kept() {
  local relative
  while IFS= read -r relative; do
    local old="$base/old/$relative"
    local at="$base/dst/$relative"
    if [ -f "$at" ] && cmp -s "$at" "$old"; then continue; fi
    local found=""
    for kept in "$versions"/*/"$relative"; do
      [ -f "$kept" ] && cmp -s "$kept" "$old" || continue
      [ "$(stat -c %Y "$kept")" = "$(stat -c %Y "$old")" ] || fail "$kept lost its time"
      found=1
    done
    [ -n "$found" ] || fail "the old $relative is lost"
  done < <(cd "$base/old" && find . -type f | sed 's|^\./||')
}

# How long a whole run takes, to spread the kills over it.
trial=0
reset
start=$(date +%s%N)
"$tool" "$base/src" "$base/dst" /LD /LV /V "$versions" "${extra[@]}" > /dev/null
span=$((($(date +%s%N) - start) / 1000000 + 1))
check_kept

for trial in $(seq 1 "$trials"); do
  reset
  delay=$((RANDOM % span))
  "$tool" "$base/src" "$base/dst" /LD /LV /V "$versions" "${extra[@]}" > /dev/null 2>&1 &
  child=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -KILL "$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=""
  check_kept
  "$tool" "$base/src" "$base/dst" /LD /LV /V "$versions" /E "${extra[@]}" > /dev/null ||
    fail "the run after the kill failed"
  check_kept
  diff -r "$base/src" "$base/dst" > /dev/null || fail "the run after the kill left no mirror"
done
echo "$trials kills, no old content lost (runs of about $span ms)"
