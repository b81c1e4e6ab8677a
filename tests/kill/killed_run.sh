#!/usr/bin/env bash
# Kills the mirror with SIGKILL at varied moments while it replaces many older
# targets, some of them several copy blocks long. After every kill each
# target holds either its old or its complete new content; the next run
# clears the leftover temporary file and completes the mirror, and a third
# run copies nothing.
#   killed_run.sh RAMIFEXOR [TRIALS [SEED [SWITCH...]]]
# The switches go to every run (for example "/J 8"). Where
# RAMIFEXOR_SLOW_COPIES names the library of tests/terminal/slow_copies.cc,
# the runs killed inside a large copy are slowed down with it.
set -euo pipefail
tool="$1"
trials="${2:-50}"
RANDOM="${3:-4711}"  # a fixed seed: every run of the test kills at the same points
shift $(($# < 3 ? $# : 3))
extra=("$@")

# The temporary names: one for each copy into a directory at the same time.
temp_names='~Ramifexor~.$*'
base="$(mktemp -d)"
child=""
cleanup() {
  [ -n "$child" ] && kill -KILL "$child" 2>/dev/null && wait "$child" 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT

fail() {
  echo "trial $trial: $*" >&2
  exit 1
}

# The source, and the target as it is before every trial: older files with
# other content, and some files the target does not have yet.
big=$((20 * 1024 * 1024))  # 2.5 copy blocks
mkdir -p "$base/src/sub" "$base/old/sub"
for i in 1 2; do
  head -c "$big" /dev/urandom > "$base/src/big$i"
  head -c "$((big - 4096 * i))" /dev/urandom > "$base/old/big$i"
done
for i in $(seq 1 40); do
  echo "new content $i $RANDOM" > "$base/src/sub/small$i"
  [ $((i % 4)) -eq 0 ] || echo "old $i" > "$base/old/sub/small$i"
done
touch -d @1600000000 "$base/old"/big* "$base/old"/sub/small*
touch -d @1700000000 "$base/src"/big* "$base/src"/sub/small*

reset_target() {
  rm -rf "$base/dst"
  cp -a "$base/old" "$base/dst"
}

# Every target file is the old one or the complete new one; new files may
# be missing.
check_whole() {
  local relative
  while IFS= read -r relative; do
    local target="$base/dst/$relative"
    if [ ! -e "$target" ]; then
      [ ! -e "$base/old/$relative" ] || fail "$relative is gone"
      continue
    fi
    cmp -s "$target" "$base/src/$relative" && continue
    [ -e "$base/old/$relative" ] && cmp -s "$target" "$base/old/$relative" && continue
    fail "$relative is neither old nor new"
  done < <(cd "$base/src" && find . -type f | sed 's|^\./||')
}

# Position of the file the tool writes, from its open descriptors (the
# file's size says nothing: the copy reserves the whole size first).
write_position() {
  local info key value flags pos
  for info in /proc/"$1"/fdinfo/*; do
    case "${info##*/}" in 0 | 1 | 2) continue ;; esac
    flags="" pos=""
    { while read -r key value; do
        case "$key" in pos:) pos="$value" ;; flags:) flags="$value" ;; esac
      done < "$info"; } 2>/dev/null || continue
    # The tool opens everything close-on-exec (02000000); the access mode is
    # the last octal digit: 1 write only, 2 both.
    case "$flags" in 02*1 | 02*2) echo "$pos"; return ;; esac
  done
  echo -1
}

# How long a whole run takes, so that the blind kills spread over all of it.
reset_target
start=$(date +%s%N)
"$tool" "$base/src" "$base/dst" /LD "${extra[@]}" > /dev/null < /dev/null
run_ms=$(( ($(date +%s%N) - start) / 1000000 + 1 ))

kills_in_copy=0
for trial in $(seq 1 "$trials"); do
  reset_target
  if [ $((trial % 2)) -eq 0 ] && [ -n "${RAMIFEXOR_SLOW_COPIES:-}" ]; then
    # Slowed down, so that polling its position finds the copy half done
    # however fast the machine copies and however seldom the poll runs.
    LD_PRELOAD="$RAMIFEXOR_SLOW_COPIES" "$tool" "$base/src" "$base/dst" /LD "${extra[@]}" \
      > /dev/null < /dev/null &
  else
    "$tool" "$base/src" "$base/dst" /LD "${extra[@]}" > /dev/null < /dev/null &
  fi
  child=$!
  if [ $((trial % 2)) -eq 0 ]; then
    # Wait until a large copy has written a random part of its file.
    want=$(( big * (RANDOM % 100) / 100 ))
    for _ in $(seq 1 20000); do
      kill -0 "$child" 2>/dev/null || break
      [ "$(write_position "$child")" -ge "$want" ] && { kills_in_copy=$((kills_in_copy + 1)); break; }
    done
  else
    # Any moment of a measured run, however long the run takes here.
    delay=$(( (RANDOM * 32768 + RANDOM) % run_ms ))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  fi
  kill -KILL "$child" 2>/dev/null || true
  # Killed (128 + 9), or done before the kill came: a run that failed or
  # crashed by itself is no kill survived.
  status=0
  wait "$child" 2>/dev/null || status=$?
  child=""
  [ "$status" -eq 137 ] || [ "$status" -eq 0 ] || fail "the run ended by itself with $status"

  check_whole

  # The next run puts everything in place and leaves no temporary file.
  "$tool" "$base/src" "$base/dst" /LD "${extra[@]}" > "$base/second" < /dev/null || fail "second run failed"
  [ -z "$(find "$base/dst" -name "$temp_names")" ] || fail "temporary file left by the second run"
  diff -r "$base/src" "$base/dst" > /dev/null || fail "second run did not complete the mirror"
  "$tool" "$base/src" "$base/dst" /LD "${extra[@]}" > "$base/third" < /dev/null || fail "third run failed"
  # The whole line, CR included (a pattern holds no line end: grep would
  # take each of its lines for an alternative).
  grep -qxF $'0 Dateien kopiert.\r' "$base/third" || fail "third run copied again"
done
[ "$kills_in_copy" -gt 0 ] || { echo "no kill landed inside a large copy" >&2; exit 1; }
echo "$trials kills survived ($kills_in_copy inside a large copy; a whole run takes ${run_ms} ms)"
