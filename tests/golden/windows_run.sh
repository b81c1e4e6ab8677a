#!/usr/bin/env bash
# Runs the Windows program (under the emulator given after it, wine) on a
# small fixed tree twice and compares the console output byte for byte with
# tests/golden/windows_run.out: "\" paths, CR LF line ends, and names in the
# ANSI code page 1252 because the output goes to a file ("ä" is the byte
# 0xE4, a character outside the code page is "?").
#
#   tests/golden/windows_run.sh PATH/ramifexor.exe [EMULATOR...]
#
# RAMIFEXOR_UPDATE_GOLDEN=1 rewrites the golden file from this run instead of
# comparing; check it by eye then.
set -euo pipefail
exe="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"

# A fixed place, so that the paths in the output are the golden file's (wine
# shows / as drive Z:); file times and the zone are fixed, so that the age
# figures are too. Each directory holds at most one entry that shows in the
# output, because the listing order depends on the file system.
work=/tmp/ramifexor-windows-test
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
# Files are reported before the directories of the same level.
sub="ünter/sub"
mkdir -p "$work/src/$sub/skip" "$work/dst/$sub"
printf 'hallo' >"$work/src/größe.txt"
printf 'Omega' >"$work/src/ünter/Ω.txt"
printf 'neuer Inhalt\n' >"$work/src/$sub/b.txt"
printf 'x' >"$work/src/$sub/skip/c.txt"
: >"$work/src/$sub/skip/ignore.ramifexor"
printf 'alt\n' >"$work/dst/$sub/b.txt"
printf 'weg\n' >"$work/dst/$sub/old.txt"
export TZ=UTC
# Wine names Unix files in the character set of LC_CTYPE, which must be
# UTF-8 and exist; C.UTF-8 always does, and its ANSI code page is 1252.
export LC_ALL=C.UTF-8
touch -d '2026-12-15 12:00:00' "$work/src/größe.txt" "$work/src/ünter/Ω.txt" \
  "$work/src/$sub/b.txt" "$work/src/$sub/skip/c.txt"
touch -d '2026-12-15 09:00:00' "$work/dst/$sub/b.txt"

# The first run copies, removes the orphan and skips the ignored directory;
# the second finds nothing to do.
actual="$work/run.out"
: >"$actual"
for run in 1 2; do
  status=0
  "$@" "$exe" 'Z:\tmp\ramifexor-windows-test\src' 'Z:\tmp\ramifexor-windows-test\dst' /LD \
    </dev/null >>"$actual" || status=$?
  [ "$status" -eq 0 ] || { echo "$0: run $run exited with $status" >&2; exit 1; }
done
# Times and speeds depend on the machine.
sed -i -E -e 's/^([0-9.]+ Byte in )[0-9.]+( Sekunden kopiert\.)/\1X\2/' \
  -e 's/: [0-9.]+ kByte\/s/: X kByte\/s/' "$actual"

golden="$here/windows_run.out"
if [ "${RAMIFEXOR_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$actual" "$golden"
  echo "Wrote $golden"
elif ! cmp -s "$golden" "$actual"; then
  echo "$0: the Windows program's output differs from $golden:" >&2
  diff -u "$golden" "$actual" | cat -A >&2 || true
  exit 1
fi
[ "$(cat "$work/dst/größe.txt")" = hallo ] || { echo "$0: größe.txt was not copied" >&2; exit 1; }
[ "$(cat "$work/dst/ünter/Ω.txt")" = Omega ] || { echo "$0: Ω.txt was not copied" >&2; exit 1; }
[ ! -e "$work/dst/$sub/old.txt" ] || { echo "$0: the orphan is still there" >&2; exit 1; }
[ ! -e "$work/dst/$sub/skip" ] || { echo "$0: the ignored directory was copied" >&2; exit 1; }
echo "Windows golden run passed"
