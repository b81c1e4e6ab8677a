#!/usr/bin/env bash
# Mirrors onto the file systems users really back up to, made and mounted
# here: exFAT and NTFS (which fold letter case) through FUSE on loop devices,
# and two tmpfs mounts whose roots share an inode number.
#   folding_targets.sh RAMIFEXOR
# Needs root, loop devices and FUSE; exits 77 (skipped) with the reason where
# any of them is missing, and names every file system it could not try.
set -euo pipefail
tool="$1"
# shellcheck source=tests/mounts/mount_setup.sh
source "$(dirname "$0")/mount_setup.sh"
fail() {
  echo "$fs: $*" >&2
  exit 1
}
tried=0
untried=()

# Source names that the targets take for one: two files, two directories
# whose files bear the same names with other contents (a swap would show),
# and a name that is plain.
src="$base/src"
mkdir -p "$src/Dir" "$src/dir"
printf 'lower\n' > "$src/a.txt"
printf 'UPPER\n' > "$src/A.txt"
printf 'plain\n' > "$src/plain.txt"
for i in $(seq 1 40); do
  printf 'Dir %s\n' "$i" > "$src/Dir/f$i"
  printf 'dir %s\n' "$i" > "$src/dir/f$i"
done
# Times that the copies must keep apart from the time they were made.
touch -d '2020-01-01 10:00:01' "$src/plain.txt"
for i in $(seq 1 40); do
  touch -d "2001-02-03 04:05:06 $i minutes" "$src/Dir/f$i"
  touch -d "2002-03-04 05:06:07 $i minutes" "$src/dir/f$i"
done
. "$(dirname "$0")/mirror_checks.sh"

# Runs the tool; output in $out (CR dropped), standard error in $errors,
# status in $status.
run() {
  status=0
  "$tool" "$@" < /dev/null > "$base/out" 2> "$base/errors" || status=$?
  out="$(tr -d '\r' < "$base/out")"
  errors="$(cat "$base/errors")"
}

# The folded trees on the mounted file system at $1.
check_folding() {
  local target="$1/t"
  run "$src" "$target" /LD /LV /E
  [ "$status" -eq 2 ] || fail "first run ended with $status, not 2 (/E)"
  # Exactly one of each pair is mirrored; the other is reported in its place.
  local loser_file loser_dir file dir
  loser_file="$(grep -oE '^Fehler: "[^"]*/(a|A)\.txt" hat im Ziel denselben Namen wie "(a|A)\.txt"\.$' <<< "$out" | sed -E 's|.*/([aA]\.txt)".*|\1|')" ||
    fail "no line for the second of a.txt and A.txt"
  loser_dir="$(grep -oE '^Fehler: "[^"]*/(Dir|dir)" hat im Ziel denselben Namen wie "(Dir|dir)"\.$' <<< "$out" | sed -E 's|.*/([Dd]ir)".*|\1|')" ||
    fail "no line for the second of Dir and dir"
  [ "$(wc -l <<< "$loser_file")" -eq 1 ] && [ "$(wc -l <<< "$loser_dir")" -eq 1 ] ||
    fail "a pair was reported more than once"
  if [ "$loser_file" = a.txt ]; then file=A.txt; else file=a.txt; fi
  if [ "$loser_dir" = Dir ]; then dir=dir; else dir=Dir; fi
  # Each clash gives its reason on standard error, the file's first.
  local why="the target holds one name for it and"
  [ "$errors" = "ramifexor: cannot mirror \"$src/$loser_file\": $why \"$file\""$'\n'"ramifexor: cannot mirror \"$src/$loser_dir\": $why \"$dir\"" ] ||
    fail "standard error does not say why: $errors"
  [ "$(ls "$target" | wc -l)" -eq 3 ] || fail "the target holds $(ls "$target" | tr '\n' ' ')"
  cmp -s "$target/$file" "$src/$file" || fail "$file does not hold its own content"
  cmp -s "$target/plain.txt" "$src/plain.txt" || fail "plain.txt was not copied"
  for i in $(seq 1 40); do
    cmp -s "$target/$dir/f$i" "$src/$dir/f$i" || fail "$dir/f$i holds other content"
  done
  check_copies "$target"
  # Runs after it copy nothing and remove nothing, and the preview says so.
  local again
  for again in real preview; do
    if [ "$again" = preview ]; then run "$src" "$target" /LD /LV /E /L; else run "$src" "$target" /LD /LV /E; fi
    [ "$status" -eq 2 ] || fail "$again run ended with $status"
    grep -q 'Entferne' <<< "$out" && fail "$again run removes: $out"
    grep -qE '^0 Dateien (kopiert|würden kopiert)\.$' <<< "$out" || fail "$again run copies: $out"
    grep -q "^Fehler: \"$src/$loser_file\" hat im Ziel denselben Namen wie \"$file\".\$" <<< "$out" ||
      fail "$again run lacks the line for $loser_file"
  done
  cmp -s "$target/$file" "$src/$file" || fail "a later run changed $file"
  check_copies "$target"
}

fs=exfat
if ! command -v mkfs.exfat > /dev/null || ! command -v mount.exfat-fuse > /dev/null; then
  untried+=("exFAT: exfatprogs or exfat-fuse missing")
elif [ ! -e /dev/fuse ]; then
  untried+=("exFAT: no /dev/fuse")
else
  new_loop 64
  mkfs.exfat "$loop" > /dev/null
  mkdir -p "$base/exfat"
  mount.exfat-fuse "$loop" "$base/exfat" > /dev/null
  mounts+=("$base/exfat")
  check_folding "$base/exfat"
  tried=$((tried + 1))
fi

fs=ntfs
if ! command -v mkntfs > /dev/null || ! command -v lowntfs-3g > /dev/null; then
  untried+=("NTFS: ntfs-3g missing")
elif [ ! -e /dev/fuse ]; then
  untried+=("NTFS: no /dev/fuse")
else
  new_loop 64
  mkntfs -q -F -f "$loop" > /dev/null
  mkdir -p "$base/ntfs"
  lowntfs-3g -o ignore_case "$loop" "$base/ntfs"
  mounts+=("$base/ntfs")
  check_folding "$base/ntfs"
  tried=$((tried + 1))
fi

# Two tmpfs mounts: their roots have the same inode number on different
# devices, and must not be taken for one directory.
fs=tmpfs
mkdir -p "$base/tmp1" "$base/tmp2"
# A mount that failed would leave two plain directories, and nothing tried.
mount -t tmpfs tmpfs "$base/tmp1" || fail "cannot mount a tmpfs"
mounts+=("$base/tmp1")
mount -t tmpfs tmpfs "$base/tmp2" || fail "cannot mount a second tmpfs"
mounts+=("$base/tmp2")
[ "$(stat -c %i "$base/tmp1")" = "$(stat -c %i "$base/tmp2")" ] ||
  echo "note: the two tmpfs roots have different inode numbers here"
cp -a "$src/plain.txt" "$src/Dir" "$base/tmp1/"
run "$base/tmp1" "$base/tmp2" /LD /LV /E
[ "$status" -eq 0 ] || fail "mirroring between two tmpfs roots ended with $status: $out"
diff -r "$base/tmp1" "$base/tmp2" > /dev/null || fail "the second tmpfs is no mirror of the first"
tried=$((tried + 1))

for reason in "${untried[@]}"; do echo "not tried: $reason"; done
echo "$tried file systems tried"
