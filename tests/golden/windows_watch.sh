#!/usr/bin/env bash
# The Windows program under wine watching a tree (/W): a file made in the
# root and one a level below, a directory removed (/LV), each mirrored; then
# Ctrl-C (wine hands SIGINT to the console handler) ends the watch with the
# summary and status 0. Wine reports changes one level below the root, not
# deeper: the deeper kinds are tested on Linux and in the memory tests.
#
#   tests/golden/windows_watch.sh PATH/ramifexor.exe [EMULATOR...]
set -euo pipefail
exe="$1"
shift

work=/tmp/ramifexor-windows-watch
rm -rf "$work"
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/src/a" "$work/src/gone"
echo one > "$work/src/a/one"
echo top > "$work/src/top"
echo x > "$work/src/gone/x"
fail() {
  echo "$0: $*" >&2
  tr -d '\r' < "$work/out" >&2 || true
  exit 1
}
mirrored() { diff -r "$work/src" "$work/dst" > /dev/null 2>&1; }
wait_mirrored() {
  local i
  for ((i = 0; i < 1200; i++)); do
    mirrored && return 0
    sleep 0.1
  done
  fail "$1: not mirrored within two minutes"
}

"$@" "$exe" 'Z:\tmp\ramifexor-windows-watch\src' 'Z:\tmp\ramifexor-windows-watch\dst' \
  /LD /LV /W < /dev/null > "$work/out" 2> "$work/err" &
pid=$!
wait_mirrored "first pass"
echo new > "$work/src/new"
wait_mirrored "file made in the root"
echo two > "$work/src/a/two"
wait_mirrored "file made a level below"
rm -r "$work/src/gone"
wait_mirrored "directory removed"
# Ctrl-C reaches the program only through wine's own process.
pkill -INT -f "ramifexor.exe Z:.tmp.ramifexor-windows-watch" || kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "ended with $status, not 0"
out="$(tr -d '\r' < "$work/out")"
[[ "$out" == *"--- "*" ---"* ]] || fail "no pass line"
[[ "$out" == *"Entferne toten Verzeichnisast: Z:\\tmp\\ramifexor-windows-watch\\dst\\gone"* ]] ||
  fail "no dead branch removed"
[[ "$out" == *$'\nFertig.\n'* ]] || fail "no summary"
echo "windows watch: ok"
