#!/usr/bin/env bash
# Mirrors onto the drives users really back up to, made and mounted here
# through FUSE on loop devices: exFAT (exfat-fuse), FAT (fusefat) and NTFS
# (lowntfs-3g). Every mirrored file must hold its source's content and its
# source's time to the two-second unit (clamped into 1980-2107), a name the
# drive cannot hold must leave no temporary file behind, and a second run
# must copy nothing.
#   times_and_names.sh RAMIFEXOR
# Needs root, loop devices and FUSE; exits 77 (skipped) with the reason where
# any of them is missing, and names every file system it could not try.
set -euo pipefail
tool="$1"
# shellcheck source=tests/mounts/mount_setup.sh
source "$(dirname "$0")/mount_setup.sh"
[ -e /dev/fuse ] || skip "no /dev/fuse here"
fail() {
  echo "$fs: $*" >&2
  exit 1
}
tried=0
untried=()

# Times the drives must keep apart from the time of the copy, the edges of
# what they hold, and times beyond them; a file large enough to be written
# in several blocks; a file in directories the run makes; and names that
# some of the drives cannot hold.
src="$base/src"
mkdir -p "$src/sub/deeper"
stamp() { printf '%s\n' "$1" > "$src/$1"; touch -d "$2" "$src/$1"; }
stamp plain '2020-01-01 10:00:00'
stamp odd-second '2020-01-01 10:00:01'
stamp before-1980 '1975-06-01 12:00:00'
stamp first-moment '1980-01-01 00:00:00'
stamp last-moment '2107-12-31 23:59:58'
stamp after-2107 '2150-01-01 12:00:00'
stamp sub/deeper/nested '2001-02-03 04:05:06'
# One made now, whose copy shows the time it must hold whether the drive
# took it or not: it must not teach the run that the drive takes it.
printf 'fresh\n' > "$src/fresh"
head -c 3000000 /dev/urandom > "$src/sub/large"
touch -d '2010-07-08 09:10:11' "$src/sub/large"
# In a directory of their own, so that no later copy there takes over a
# temporary name that a refused one left.
mkdir "$src/odd"
for name in 'a:b' 'q?' 'star*' $'new\nline' $'not-utf8-\xff'; do
  printf 'odd name\n' > "$src/odd/$name"
  touch -d '2019-05-05 05:05:05' "$src/odd/$name"
done

# Runs the tool; output in $out (CR dropped), status in $status.
run() {
  status=0
  "$tool" "$@" < /dev/null > "$base/out" || status=$?
  out="$(tr -d '\r' < "$base/out")"
}

. "$(dirname "$0")/mirror_checks.sh"

# The checks that hold after every run onto the target $1: no temporary
# file anywhere; every file there stands for the source file of its very
# name, with its content and time; every source file is there unless the
# run said that the drive refused its name. $refused counts those lines.
check_mirror() {
  local target="$1" relative file
  if find "$target" -name '~Ramifexor~.*' | grep -q .; then
    fail "temporary files left: $(find "$target" -name '~Ramifexor~.*' | tr '\n' ' ')"
  fi
  check_copies "$target"
  local missing=0
  while IFS= read -r -d '' file; do
    relative="${file#"$src"/}"
    [ -f "$target/$relative" ] || missing=$((missing + 1))
  done < <(find "$src" -type f -print0)
  refused="$(grep -c 'Fehler beim Ersetzen der Zieldatei!$' <<< "$out" || true)"
  [ "$missing" -eq "$refused" ] ||
    fail "$missing source files are missing, $refused refused: $out"
}

# Mounts the image on $loop at $mount_point with the driver of $fs.
mount_drive() {
  case "$fs" in
    exfat) mount.exfat-fuse "$loop" "$mount_point" > /dev/null ;;
    fat) fusefat -o rw+ "$loop" "$mount_point" > /dev/null ;;
    ntfs) lowntfs-3g "$loop" "$mount_point" ;;
  esac
}
# What the drive holds, not what the system or the driver keeps in memory: a
# driver may show a time for a while that never reached the image.
remount() {
  fusermount3 -u "$mount_point" 2> /dev/null || umount "$mount_point"
  mount_drive
}

# The tree at $mount_point/t, twice: the second run finds every copy up to
# date.
check_drive() {
  local target="$mount_point/t"
  run "$src" "$target" /LD /LV
  [ "$status" -eq 0 ] || fail "first run ended with $status"
  grep -q '^plain (.*) ok$' <<< "$out" || fail "plain was not copied: $out"
  remount
  check_mirror "$target"
  local first_refused="$refused"
  run "$src" "$target" /LD /LV
  [ "$status" -eq 0 ] || fail "second run ended with $status"
  grep -qx '0 Dateien kopiert\.' <<< "$out" || fail "the second run copies: $out"
  grep -q 'Entferne' <<< "$out" && fail "the second run removes: $out"
  remount
  check_mirror "$target"
  [ "$refused" -eq "$first_refused" ] || fail "the second run refused other names: $out"
  echo "$fs: times and contents hold, $refused names refused, a second run copies nothing"
}

fs=exfat
if ! command -v mkfs.exfat > /dev/null || ! command -v mount.exfat-fuse > /dev/null; then
  untried+=("exFAT: exfatprogs or exfat-fuse missing")
else
  new_loop 64
  mkfs.exfat "$loop" > /dev/null
  mount_point="$base/exfat"
  mkdir -p "$mount_point"
  mount_drive
  mounts+=("$mount_point")
  check_drive
  tried=$((tried + 1))
fi

fs=fat
if ! command -v mkfs.fat > /dev/null || ! command -v fusefat > /dev/null; then
  untried+=("FAT: dosfstools or fusefat missing")
else
  new_loop 64
  mkfs.fat "$loop" > /dev/null
  mount_point="$base/fat"
  mkdir -p "$mount_point"
  mount_drive
  mounts+=("$mount_point")
  check_drive
  tried=$((tried + 1))
fi

fs=ntfs
if ! command -v mkntfs > /dev/null || ! command -v lowntfs-3g > /dev/null; then
  untried+=("NTFS: ntfs-3g missing")
else
  new_loop 64
  mkntfs -q -F -f "$loop" > /dev/null 2>&1
  mount_point="$base/ntfs"
  mkdir -p "$mount_point"
  mount_drive
  mounts+=("$mount_point")
  check_drive
  tried=$((tried + 1))
fi

for reason in "${untried[@]}"; do echo "not tried: $reason"; done
echo "$tried file systems tried"
