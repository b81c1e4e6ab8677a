#!/usr/bin/env bash
# Two real runs at once, one of them held still by a gate (tests/race/gate.cc)
# while it works in its target directory, with everything it claimed still
# claimed:
# - the other run mirrors the tree above it with /LD /LV from a source that
#   lacks the held run's branch: the held directory stays whole, with the
#   error line of a branch that cannot be removed for it and for each
#   directory around it, and a failure for /E; the rest of the dead branch
#   goes;
# - on exFAT through FUSE, whose driver numbers each spelling of a name
#   apart, the same, and a run that spells the held target otherwise
#   ("BACKUP" for "Backup"), at the root or in its source ("backup"), is
#   kept out with the busy line; two runs at once through two spellings
#   never work in one directory together; and a source inside the target,
#   spelt otherwise, is still known as the source.
# Afterwards the held run completes its mirror; killed, it leaves no claim. No clock: the test waits for
# the gate through a FIFO and opens it through another.
#   held_directories.sh RAMIFEXOR GATE_LIBRARY
# The exFAT part needs root, loop devices and FUSE, and says so where it is
# left out.
set -euo pipefail
tool="$1"
gate="$2"

base="$(mktemp -d)"
holder=""
mounts=()
loops=()
cleanup() {
  local m l
  # The held run itself first: it keeps the mount busy while it waits.
  if [ -n "$holder" ]; then
    kill -KILL "$(cat "$base/held.pid" 2> /dev/null)" 2> /dev/null || true
    kill -KILL "$holder" 2> /dev/null || true
    wait "$holder" 2> /dev/null || true
  fi
  for m in "${mounts[@]}"; do
    fusermount3 -u "$m" 2> /dev/null || umount "$m" 2> /dev/null || umount -l "$m" 2> /dev/null || true
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2> /dev/null || true; done
  rm -rf "$base"
}
trap cleanup EXIT
fail() {
  echo "$part: $*" >&2
  exit 1
}

# A sanitized program wants its runtime loaded first.
preload="$gate"
runtime="$(ldd "$tool" | awk '/libasan/ { print $3 }')"
[ -z "$runtime" ] || preload="$runtime:$gate"

# Every file below $1 with its content's digest, for a before and after.
contents() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }

# Whether the raw output file $1 holds the bytes $2.
holds() {
  local out
  out="$(cat "$1"; echo .)"
  [[ "$out" == *"$2"* ]]
}

# The lines of a branch that stays: its removal line, then the error.
kept_branch() {
  printf '\r%s\r\n%s\r\n' "Entferne toten Verzeichnisast: $1" \
    "Fehler: Verzeichnisast kann nicht entfernt werden"
}

# A run of the tool on source $1 and target $2 that stops at the gate, the
# opening of the source file "gate", with its target directory claimed.
# Returns once it is there.
hold() {
  rm -f "$base/reached" "$base/open"
  mkfifo "$base/reached" "$base/open"
  (
    status=0
    RAMIFEXOR_GATE_NAME=gate RAMIFEXOR_GATE_REACHED="$base/reached" \
      RAMIFEXOR_GATE_OPEN="$base/open" LD_PRELOAD="$preload" \
      "$tool" "$1" "$2" /E < /dev/null > "$base/held.out" &
    echo $! > "$base/held.pid"
    # No word from this shell when the test kills the run on purpose.
    exec 2> /dev/null
    wait $! || status=$?
    echo "$status" > "$base/held.status"
    # Tells a test still waiting at the gate that the run ended before it.
    printf e > "$base/reached"
  ) &
  holder=$!
  local mark
  mark="$(head -c 1 "$base/reached")"
  [ "$mark" = g ] || fail "the held run ended before the gate: $(tr -d '\r' < "$base/held.out")"
}

# Opens the gate; the held run must then complete the mirror of $1 in $2.
release() {
  printf o > "$base/open"
  head -c 1 "$base/reached" > /dev/null
  wait "$holder"
  holder=""
  [ "$(cat "$base/held.status")" -eq 0 ] ||
    fail "the held run ended with $(cat "$base/held.status"): $(tr -d '\r' < "$base/held.out")"
  diff -r "$1" "$2" > /dev/null || fail "the held run left its mirror incomplete"
}

# Runs the tool; raw output in $base/$1.out, status in $status.
other_run() {
  local name="$1"
  shift
  status=0
  "$tool" "$@" /E < /dev/null > "$base/$name.out" || status=$?
}

# The held run's source: 40 files it mirrored before, and the gate.
make_held_source() {
  mkdir -p "$1"
  for i in $(seq 1 40); do echo "held $i" > "$1/f$i"; done
}

# --- A directory inside a dead branch held by another run ---------------
part="dead branch"
make_held_source "$base/held-src"
mkdir -p "$base/other-src/kept" "$base/t/branch/loose"
echo other > "$base/other-src/kept/o"
echo loose > "$base/t/branch/loose/l"
echo file > "$base/t/branch/file"
"$tool" "$base/held-src" "$base/t/branch/held" < /dev/null > /dev/null ||
  fail "the first mirror of the held directory failed"
echo gate > "$base/held-src/gate"
hold "$base/held-src" "$base/t/branch/held"
before="$(contents "$base/t/branch/held")"
other_run dead "$base/other-src" "$base/t" /LD /LV
[ "$status" -eq 2 ] || fail "the run beside the held directory ended with $status, not 2"
holds "$base/dead.out" "$(kept_branch "$base/t/branch/held")" ||
  fail "no error line for the held directory"
holds "$base/dead.out" "$(kept_branch "$base/t/branch")" ||
  fail "no error line for the branch around the held directory"
[ "$(contents "$base/t/branch/held")" = "$before" ] || fail "the held directory was changed"
[ ! -e "$base/t/branch/loose" ] || fail "a free directory of the dead branch stayed"
[ ! -e "$base/t/branch/file" ] || fail "a file of the dead branch stayed"
[ -f "$base/t/kept/o" ] || fail "the other run's own files were not mirrored"
release "$base/held-src" "$base/t/branch/held"
# A run killed while it works leaves no claim behind: with nobody in it,
# the branch goes.
rm "$base/t/branch/held/gate"
hold "$base/held-src" "$base/t/branch/held"
kill -KILL "$(cat "$base/held.pid")"
head -c 1 "$base/reached" > /dev/null
wait "$holder" || true
holder=""
other_run free "$base/other-src" "$base/t" /LD /LV
[ "$status" -eq 0 ] || fail "the run after the killed one ended with $status"
[ ! -e "$base/t/branch" ] || fail "the branch of the killed run stayed"

# --- The same on exFAT, through another spelling ------------------------
part="exFAT"
why=""
if [ "$(id -u)" -ne 0 ]; then
  why="needs root to mount file systems"
elif [ ! -e /dev/loop-control ] || ! losetup -f > /dev/null 2>&1; then
  why="no free loop device"
elif [ ! -e /dev/fuse ]; then
  why="no /dev/fuse"
elif ! command -v mkfs.exfat > /dev/null || ! command -v mount.exfat-fuse > /dev/null; then
  why="exfatprogs or exfat-fuse missing"
fi
if [ -n "$why" ]; then
  echo "SKIPPED the exFAT part: $why"
  echo "a dead branch with a held directory in it kept that directory"
  exit 0
fi
truncate -s 64M "$base/exfat.img"
loop="$(losetup -f --show "$base/exfat.img")"
loops+=("$loop")
mkfs.exfat "$loop" > /dev/null
stick="$base/stick"
mkdir -p "$stick"
mount.exfat-fuse "$loop" "$stick" > /dev/null
mounts+=("$stick")
mkdir -p "$stick/Top/Backup" "$stick/Top/Old"
echo old > "$stick/Top/Old/o"
"$tool" "$base/held-src" "$stick/Top/Backup" < /dev/null > /dev/null ||
  fail "the first mirror onto the stick failed"
rm "$stick/Top/Backup/gate"
hold "$base/held-src" "$stick/Top/Backup"
before="$(contents "$stick/Top/Backup")"
# Another source, mirrored onto the held directory under another spelling.
mkdir -p "$base/intruder"
for i in $(seq 1 20); do echo "intruder $i" > "$base/intruder/i$i"; done
other_run spelling "$base/intruder" "$stick/TOP/BACKUP" /LD
[ "$status" -eq 2 ] || fail "the run through another spelling ended with $status, not 2"
holds "$base/spelling.out" \
  $'\r\nFehler: Zielverzeichnis "'"$stick/TOP/BACKUP"$'" wird von einem anderen Lauf bearbeitet.\r\n' ||
  fail "no busy line for the held directory under another spelling"
# A source whose directory is spelt otherwise, mirrored onto the tree above.
mkdir -p "$base/lower/backup"
cp "$base/intruder"/* "$base/lower/backup/"
other_run below "$base/lower" "$stick/top"
[ "$status" -eq 2 ] || fail "the run through a source's spelling ended with $status, not 2"
holds "$base/below.out" \
  $'\r\nFehler: Zielverzeichnis "'"$stick/top/backup"$'" wird von einem anderen Lauf bearbeitet.\r\n' ||
  fail "no busy line for the held directory under its source's spelling"
# The tree above, spelt otherwise too, from a source without Backup.
other_run above "$base/other-src" "$stick/top" /LD /LV
[ "$status" -eq 2 ] || fail "the run above the held directory ended with $status, not 2"
holds "$base/above.out" "$(kept_branch "$stick/top/Backup")" ||
  fail "no error line for the held directory as a dead branch"
[ ! -e "$stick/Top/Old" ] || fail "the free dead branch stayed"
[ "$(contents "$stick/Top/Backup")" = "$before" ] || fail "the held directory was changed"
release "$base/held-src" "$stick/Top/Backup"
# A mount whose driver gave up still stands in the mount table, but answers
# nothing.
alive() { ls "$stick" > /dev/null 2>&1 || fail "the driver gave up the mount ($1)"; }
alive "after the held runs"
[ -z "$(find "$stick" -name '~Ramifexor~*')" ] || fail "a temporary file was left"

# Two runs at once with no gate, one through each spelling: one mirrors,
# the other finds the directory busy or done; never both in it at once
# (which made the driver give up in every trial).
mkdir -p "$base/both"
for i in $(seq 1 200); do head -c $(((20 + i % 50) * 1024)) /dev/urandom > "$base/both/f$i"; done
for trial in 1 2 3; do
  rm -rf "$stick/Both"
  mkdir "$stick/Both"
  "$tool" "$base/both" "$stick/Both" /LD < /dev/null > "$base/first.out" &
  first=$!
  "$tool" "$base/both" "$stick/BOTH" /LD < /dev/null > "$base/second.out" &
  second=$!
  wait "$first" || fail "trial $trial: the run through Both failed"
  wait "$second" || fail "trial $trial: the run through BOTH failed"
  alive "trial $trial"
  for i in $(seq 1 200); do
    cmp -s "$base/both/f$i" "$stick/Both/f$i" || fail "trial $trial: f$i is not its source's"
  done
  [ -z "$(find "$stick/Both" -name '~Ramifexor~*')" ] || fail "trial $trial: a temporary file was left"
done
# The source root spelt otherwise than listed, inside the target: its
# identity is still known, so it is no dead branch of the target.
mkdir -p "$stick/Outer/Inner"
for i in $(seq 1 10); do echo "inner $i" > "$stick/Outer/Inner/n$i"; done
before="$(contents "$stick/Outer/Inner")"
other_run inside "$stick/OUTER/INNER" "$stick/outer" /LD /LV
[ "$status" -eq 0 ] || fail "the run from inside its target ended with $status"
[ "$(contents "$stick/Outer/Inner")" = "$before" ] || fail "the source inside the target was removed"
[ "$(cat "$stick/Outer/n3")" = "inner 3" ] || fail "the source inside the target was not mirrored"
echo "held directories stayed whole, also on exFAT under another spelling"
