#!/usr/bin/env bash
# The Windows program under wine, whose drive Z: folds letter case, on
# source names that the target takes for one: a.txt and A.txt, Dir and dir
# with files of the same names and other contents. One of each is mirrored
# with its own content, the other is reported in every run; the second run
# and the preview copy and remove nothing.
#
#   tests/golden/windows_folding.sh PATH/ramifexor.exe [EMULATOR...]
set -euo pipefail
exe="$1"
shift

work=/tmp/ramifexor-windows-folding
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/Dir" "$work/src/dir"
printf 'lower\n' > "$work/src/a.txt"
printf 'UPPER!\n' > "$work/src/A.txt"
for i in 1 2 3; do
  printf 'Dir %s\n' "$i" > "$work/src/Dir/f$i"
  printf 'dir %s\n' "$i" > "$work/src/dir/f$i"
done
fail() {
  echo "$0: $*" >&2
  exit 1
}
run() {
  status=0
  "$@" "$exe" 'Z:\tmp\ramifexor-windows-folding\src' 'Z:\tmp\ramifexor-windows-folding\dst' \
    /LD /LV /E "${extra[@]}" < /dev/null > "$work/out" || status=$?
  out="$(tr -d '\r' < "$work/out")"
  [ "$status" -eq 2 ] || fail "$1 run ended with $status, not 2: $out"
}
src='Z:\tmp\ramifexor-windows-folding\src'
extra=()
run "$@"
file="$(ls "$work/dst" | grep -i '^a\.txt$')" || fail "no a.txt arrived"
dir="$(ls "$work/dst" | grep -i '^dir$')" || fail "no dir arrived"
cmp -s "$work/dst/$file" "$work/src/$file" || fail "$file holds other content"
for i in 1 2 3; do
  cmp -s "$work/dst/$dir/f$i" "$work/src/$dir/f$i" || fail "$dir/f$i holds other content"
done
for extra in "" /L; do
  extra=(${extra:+"$extra"})
  run "$@"
  grep -aq 'Entferne' <<< "$out" && fail "a later run removes: $out"
  # The output is in the ANSI code page: "ü" is one byte there.
  LC_ALL=C grep -aqE '^0 Dateien (kopiert|w.{1,2}rden kopiert)\.$' <<< "$out" ||
    fail "a later run copies: $out"
  [ "$(grep -ac 'hat im Ziel denselben Namen wie' <<< "$out")" -eq 2 ] ||
    fail "a later run does not report both names: $out"
done
if [ "$file" = a.txt ]; then other=A.txt; else other=a.txt; fi
grep -aqF "Fehler: \"$src\\$other\" hat im Ziel denselben Namen wie \"$file\"." <<< "$out" ||
  fail "the name that is not mirrored is not the one reported: $out"
echo "folded names under wine: $file and $dir mirrored, the others reported"
