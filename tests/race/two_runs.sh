#!/usr/bin/env bash
# Two real runs of the tool on one target at the same time, as two cron jobs
# that overlap: after each trial no target file holds another file's content,
# and a third run completes the mirror. A target directory that another run
# holds (its lock taken here with flock(1)) is reported and left alone.
#   two_runs.sh RAMIFEXOR [TRIALS [SWITCH...]]
# The switches go to every run (for example "/J 8").
set -euo pipefail
tool="$1"
trials="${2:-3}"
shift $(($# < 2 ? $# : 2))
extra=("$@")

base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

# 60 files of 200 to 400 KB in three directories, each with its own content.
for d in one two three; do
  mkdir -p "$base/src/$d"
  for i in $(seq 1 20); do
    head -c $(( (200 + (i * 37 % 200)) * 1024 )) /dev/urandom > "$base/src/$d/f$i"
  done
done

# Every file the target has is the source file of its own name, complete.
check_own_content() {
  local relative
  while IFS= read -r relative; do
    [ -f "$base/src/$relative" ] || fail "trial $1: $relative has no source"
    cmp -s "$base/dst/$relative" "$base/src/$relative" ||
      fail "trial $1: $relative holds other content than its source"
  done < <(cd "$base/dst" && find . -type f | sed 's|^\./||')
}

for trial in $(seq 1 "$trials"); do
  rm -rf "$base/dst"
  "$tool" "$base/src" "$base/dst" /LD /LV "${extra[@]}" > "$base/a.out" < /dev/null &
  first=$!
  "$tool" "$base/src" "$base/dst" /LD /LV "${extra[@]}" > "$base/b.out" < /dev/null &
  second=$!
  wait "$first" || fail "trial $trial: the first run failed"
  wait "$second" || fail "trial $trial: the second run failed"
  check_own_content "$trial"
  "$tool" "$base/src" "$base/dst" /LD /LV "${extra[@]}" > "$base/c.out" < /dev/null ||
    fail "trial $trial: the third run failed"
  diff -r "$base/src" "$base/dst" > /dev/null || fail "trial $trial: the third run left a difference"
done

# A run that meets a directory in another run's hands: the busy line, exit
# status 2 with /E, nothing written there, the rest mirrored.
rm -rf "$base/dst"
mkdir -p "$base/dst/two"
status=0
flock -n "$base/dst/two" "$tool" "$base/src" "$base/dst" /E "${extra[@]}" > "$base/busy.out" < /dev/null ||
  status=$?
[ "$status" -eq 2 ] || fail "a run beside a held directory ended with $status, not 2"
# A whole line, CR included: grep takes each line of a pattern for an
# alternative of its own, so the pattern holds no line end.
grep -qxF 'Fehler: Zielverzeichnis "'"$base/dst/two"'" wird von einem anderen Lauf bearbeitet.'$'\r' \
  "$base/busy.out" || fail "no busy line for the held directory"
[ -z "$(ls -A "$base/dst/two")" ] || fail "the held directory was written in"
diff -r "$base/src/one" "$base/dst/one" > /dev/null || fail "the free directories were not mirrored"
echo "$trials trials of two runs at once kept every file whole"
