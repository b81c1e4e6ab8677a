#!/usr/bin/env bash
# A source file that a writer keeps appending to while the tool runs (a log
# being written), with and without /MD5: the run ends while the writer still
# writes, rejects the file, and the target never holds more than was listed.
# On a tool that chases the file the run would end only with the writer.
#   growing_source.sh RAMIFEXOR
set -euo pipefail
tool="$1"
base="$(mktemp -d)"
writer=""
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2> /dev/null && wait "$writer" 2> /dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  exit 1
}

for switches in "" /MD5; do
  rm -rf "$base/src" "$base/dst"
  mkdir -p "$base/src" "$base/dst"
  head -c $((64 * 1024 * 1024)) /dev/zero > "$base/src/log"
  # An older target of other content, so that /MD5 digests both.
  printf 'old\n' > "$base/dst/log"
  touch -d @1600000000 "$base/dst/log"
  # The writer never stops by itself.
  (while :; do head -c $((1024 * 1024)) /dev/zero; done) >> "$base/src/log" &
  writer=$!
  status=0
  # shellcheck disable=SC2086
  "$tool" "$base/src" "$base/dst" $switches /E < /dev/null > "$base/out" || status=$?
  kill -0 "$writer" 2> /dev/null || fail "$switches: the writer stopped before the run ended"
  kill "$writer"
  wait "$writer" 2> /dev/null || true
  writer=""
  [ "$status" -eq 2 ] || fail "$switches: the run ended with $status, not 2"
  grep -qa 'Quelldatei wurde beim Kopieren ver' "$base/out" || fail "$switches: no rejection line"
  [ "$(cat "$base/dst/log")" = old ] || fail "$switches: the target was replaced"
  # The bytes written into the temporary file, from the summary.
  # The bytes written into the temporary file, from the summary, against
  # the size the file line shows, as it was listed.
  written="$(sed -nE 's/^([0-9.]+) Byte in .*/\1/p' "$base/out" | tr -d .)"
  listed="$(sed -nE 's/^log \(([0-9.]+) Byte, .*/\1/p' "$base/out" | tr -d .)"
  [ -n "$written" ] && [ -n "$listed" ] && [ "$written" -le "$listed" ] ||
    fail "$switches: $written bytes written for a file listed at $listed"
  [ -z "$(find "$base/dst" -name '~Ramifexor~*')" ] || fail "$switches: a temporary file stayed"
done
echo "a growing source was rejected without being chased, with and without /MD5"
