#!/usr/bin/env bash
# Sources that change between runs on the drives that fold letter case,
# made and mounted here (exFAT through exfat-fuse, NTFS through lowntfs-3g
# with ignore_case): a name clash the user resolves and a change of letter
# case alone (where the drive shows spellings), and names that a C library's
# table folds but the drive keeps apart.
# After every change each mirrored file holds its own source's content, and
# a run after it copies nothing.
#   folding_changes.sh RAMIFEXOR
# Needs root, loop devices and FUSE; exits 77 (skipped) where any is missing.
set -euo pipefail
tool="$1"
# shellcheck source=tests/mounts/mount_setup.sh
source "$(dirname "$0")/mount_setup.sh"
[ -e /dev/fuse ] || skip "no /dev/fuse here"
command -v mount.exfat-fuse > /dev/null && command -v lowntfs-3g > /dev/null ||
  skip "exfat-fuse or ntfs-3g missing"
fail() {
  echo "$fs, $case: $*" >&2
  printf '%s\n' "$out" >&2
  exit 1
}

src="$base/src"
# Runs the tool with /E /LD; output in $out (CR dropped), status in $status.
run() {
  status=0
  "$tool" "$src" "$target" /E /LD < /dev/null > "$base/out" 2> "$base/errors" || status=$?
  out="$(tr -d '\r' < "$base/out")"
}
# The target file $1 holds the source file $2's content.
holds() { cmp -s "$target/$1" "$src/$2" || fail "$1 does not hold the content of $2"; }
# A run now copies nothing, removes nothing and ends with status $1.
settled() {
  run
  [ "$status" -eq "$1" ] || fail "a run after it ended with $status, not $1"
  grep -q '^0 Dateien kopiert\.$' <<< "$out" || fail "a run after it copies"
  ! grep -q 'Entferne' <<< "$out" || fail "a run after it removes"
}
# Writes $2 into the source file $1, dated $3.
put() {
  printf '%s' "$2" > "$src/$1"
  touch -d "$3" "$src/$1"
}

# $2: whether the drive lists names as they were made. One that lists them
# all in lower case shows no spelling, so neither which of two names an
# entry was made with nor a change of case can be seen there.
check_changes() {
  target="$1/t"
  if [ "$2" = spellings ]; then check_spellings; fi
  check_table_folds
}

check_spellings() {
  case="resolved clash"
  rm -rf "$src" "$target" && mkdir -p "$src"
  put a.txt 'lower content' '2020-01-01 10:00'
  put A.txt 'UPPER!' '2021-01-01 10:00'
  run
  [ "$status" -eq 2 ] || fail "the clash ended with $status"
  mv "$src/A.txt" "$src/B.txt"
  run
  [ "$status" -eq 0 ] || fail "the resolved clash ended with $status"
  holds a.txt a.txt
  holds B.txt B.txt
  settled 0

  case="case-only rename"
  put Foto.JPG 'photo' '2022-01-01 10:00'
  run
  mv "$src/Foto.JPG" "$src/foto.jpg"
  run
  holds foto.jpg foto.jpg
  # A drive that shows every name in lower case cannot show the new one.
  ls "$target" | grep -qx 'foto.jpg' || fail "the target keeps the old spelling: $(ls "$target")"
  settled 0
}

check_table_folds() {
  # i and I fold on every such drive, the dotless ı on none of these; µ
  # (micro sign) folds with none of μ and Μ, which fold with each other.
  local set
  for set in 'i ı I' 'µ μ Μ'; do
    case="names $set"
    rm -rf "$src" "$target" && mkdir -p "$src"
    local n=0 name
    for name in $set; do
      n=$((n + 1))
      put "$name.txt" "first $n" '2020-01-01 10:00'
    done
    run
    [ "$status" -eq 2 ] || fail "the first run ended with $status"
    local lines
    lines="$(grep -c 'hat im Ziel denselben Namen' <<< "$out")" || true
    [ "$lines" -eq 1 ] || fail "$lines clash lines, not 1"
    local verdict loser
    verdict="$(grep 'hat im Ziel denselben Namen' <<< "$out")"
    loser="$(sed -nE 's|^Fehler: ".*/([^/]*)\.txt" hat im Ziel denselben Namen wie .*|\1|p' <<< "$out")"
    n=0
    for name in $set; do
      n=$((n + 1))
      put "$name.txt" "second $n, longer" '2021-01-01 10:00'
    done
    run
    [ "$status" -eq 2 ] || fail "the run after the change ended with $status"
    grep -qxF "$verdict" <<< "$out" || fail "another verdict than in the first run: $verdict"
    for name in $set; do
      [ "$name" = "$loser" ] && continue
      [ -e "$target/$name.txt" ] && holds "$name.txt" "$name.txt"
    done
    [ "$(ls "$target" | wc -l)" -eq 2 ] || fail "the target holds $(ls "$target" | tr '\n' ' ')"
    settled 2
    grep -qxF "$verdict" <<< "$out" || fail "another verdict in the run after: $verdict"
  done
}

fs=exfat
case=mount
out=
new_loop 64
mkfs.exfat "$loop" > /dev/null
mkdir -p "$base/exfat"
mount.exfat-fuse "$loop" "$base/exfat" > /dev/null
mounts+=("$base/exfat")
check_changes "$base/exfat" spellings

fs=ntfs
new_loop 64
mkntfs -q -F -f "$loop" > /dev/null 2>&1
mkdir -p "$base/ntfs"
lowntfs-3g -o ignore_case "$loop" "$base/ntfs"
mounts+=("$base/ntfs")
check_changes "$base/ntfs" lower-case
echo "exFAT and NTFS tried"
