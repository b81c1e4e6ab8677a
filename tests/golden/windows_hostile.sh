#!/usr/bin/env bash
# The Windows program under wine on a target whose directory is a link out of
# the target, where the source has a directory of that name, and on a source
# with a FIFO. Wine opens such a link's destination even when asked for the
# entry itself; only its listing tells: the link is never walked into,
# nothing outside the target is written or removed, and the FIFO is left out
# as a special entry, with one worker and with several.
#
#   tests/golden/windows_hostile.sh PATH/ramifexor.exe [EMULATOR...]
set -euo pipefail
exe="$1"
shift

work=/tmp/ramifexor-windows-hostile
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$0: $*" >&2
  exit 1
}
win='Z:\tmp\ramifexor-windows-hostile'
for workers in 1 4; do
  rm -rf "$work"
  mkdir -p "$work/src/sub" "$work/src/Deep/inner" "$work/dst" "$work/outside"
  printf 'copy\n' > "$work/src/sub/f"
  printf 'deep\n' > "$work/src/Deep/inner/g"
  printf 'plain\n' > "$work/src/plain"
  mkfifo "$work/src/pipe"
  printf 'not ours\n' > "$work/outside/victim"
  ln -s ../outside "$work/dst/sub"
  # The target takes "deep" for the source's "Deep": wine folds letter case.
  ln -s ../outside "$work/dst/deep"
  status=0
  "$@" "$exe" "$win\\src" "$win\\dst" /LD /LV /J "$workers" < /dev/null > "$work/out" ||
    status=$?
  out="$(tr -d '\r' < "$work/out")"
  [ "$status" -eq 0 ] || fail "/J $workers: the run ended with $status: $out"
  [ "$(ls "$work/outside")" = victim ] || fail "/J $workers: written outside the target: $(ls "$work/outside")"
  [ "$(cat "$work/outside/victim")" = 'not ours' ] || fail "/J $workers: the file outside changed"
  [ -L "$work/dst/sub" ] && [ -L "$work/dst/deep" ] || fail "/J $workers: a link in the target went"
  grep -qxF "Fehler: Verzeichnis \"$win\\dst\\sub\" kann nicht angelegt werden." <<< "$out" ||
    fail "/J $workers: the link at sub is not reported: $out"
  grep -qxF "Fehler: Verzeichnis \"$win\\dst\\Deep\" kann nicht angelegt werden." <<< "$out" ||
    fail "/J $workers: the link the target takes Deep for is not reported: $out"
  cmp -s "$work/src/plain" "$work/dst/plain" || fail "/J $workers: plain did not arrive: $out"
  grep -q '^pipe ' <<< "$out" && fail "/J $workers: the FIFO is copied: $out"
  [ -e "$work/dst/pipe" ] && fail "/J $workers: the FIFO arrived"
done
echo "links in the target under wine: never walked into; the FIFO left out"
