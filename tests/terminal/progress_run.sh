#!/usr/bin/env bash
# The real program on a pseudo-terminal (script(1)): a copy and a digest
# comparison that last longer than a second show the share done and the
# speed after the file line, and take them back, so that the screen ends
# with today's lines; the same runs into a pipe, just as slow, write
# today's bytes and nothing else. A preloaded library makes every large read
# and every copy inside the system take at least 25 ms a MiB, so that the
# runs last long enough on any machine; it only sets a floor, nothing here is
# timed.
#   progress_run.sh RAMIFEXOR SLOW_COPIES_LIBRARY
set -euo pipefail
tool="$1"
slow="$2"
command -v script > /dev/null || { echo "script(1) is missing: skipped"; exit 77; }

base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
fail() {
  echo "$0: $*" >&2
  exit 1
}

# Data without holes: 96 MiB are twelve blocks of the copy, 2.4 s at least;
# 96 MiB digested twice in pieces of 1 MiB, 2.4 s at least even where source
# and target are digested at once.
mkdir -p "$base/copy" "$base/digest"
head -c $((96 << 20)) /dev/urandom > "$base/copy/big.bin"
head -c $((96 << 20)) /dev/urandom > "$base/digest/big.bin"
export TZ=UTC
touch -d '2026-12-15 12:00:00' "$base/copy/big.bin" "$base/digest/big.bin"

# A sanitized program wants its runtime loaded first.
preload="$slow"
runtime="$(ldd "$tool" | awk '/libasan/ { print $3 }')"
[ -z "$runtime" ] || preload="$runtime:$slow"

# run NAME TARGET [SWITCH]: the program, slowed, from the source NAME into a
# pipe (NAME.pipe) and on a pseudo-terminal (NAME.tty, what the terminal was
# sent), each to a target of its own made from TARGET where there is one.
run() {
  local name="$1" target="$2"
  shift 2
  cp -a "$base/$target" "$base/$target.pipe" 2> /dev/null || true
  cp -a "$base/$target" "$base/$target.tty" 2> /dev/null || true
  LD_PRELOAD="$preload" "$tool" "$base/$name" "$base/$target.pipe" "$@" < /dev/null |
    cat > "$base/$name.pipe"
  local command
  command="$(printf '%q ' env LD_PRELOAD="$preload" "$tool" "$base/$name" "$base/$target.tty" "$@")"
  script -qfec "$command < /dev/null" /dev/null < /dev/null > "$base/$name.tty"
}

# What the terminal shows: a backspace goes back a column, a carriage
# return to the line's start, text overwrites; blanks at a line's end are
# nothing to see.
screen() {
  LC_ALL=C awk '{
    line = ""; column = 0
    for (i = 1; i <= length($0); i++) {
      c = substr($0, i, 1)
      if (c == "\r") column = 0
      else if (c == "\b") { if (column > 0) column-- }
      else { line = substr(line, 1, column) c substr(line, column + 2); column++ }
    }
    sub(/ +$/, "", line)
    print line
  }' "$1"
}

# Times and speeds depend on the machine.
figures() {
  sed -E -e 's/^([0-9.]+ Byte in )[0-9.]+( Sekunden kopiert\.)/\1X\2/' \
    -e 's/: [0-9.]+ kByte\/s/: X kByte\/s/'
}

release="$("$tool" --version | sed -E 's/.*\((.*)\).*/\1/')"
expected() {  # SRC DST FILE-LINE COPIED BYTES
  printf '%s\r\n' "Ramifexor - Verzeichnisbaeume spiegeln, Version vom $release" . \
    "$base/$1 -> $base/$2" "$3" "" Fertig. "1 Verzeichnisse durchsucht." \
    "$4 Dateien kopiert." "$5 Byte in X Sekunden kopiert." "Gemessene Geschwindigkeiten:" \
    "    Lesen: X kByte/s" "Schreiben: X kByte/s" ""
}

progress=' [0-9]+ % [0-9.]+,[0-9] MByte/s'
check() {  # NAME TARGET FILE-LINE COPIED BYTES
  local name="$1" target="$2"
  shift 2
  expected "$name" "$target.pipe" "$@" > "$base/$name.expected"
  # Into a pipe: today's bytes exactly.
  figures < "$base/$name.pipe" | cmp -s - "$base/$name.expected" || {
    diff -u "$base/$name.expected" <(figures < "$base/$name.pipe") | cat -A >&2 || true
    fail "$name: the output into a pipe is not today's"
  }
  # On the terminal: progress was shown several times...
  local shown
  shown="$(grep -aEo "$progress" "$base/$name.tty" | wc -l)"
  [ "$shown" -ge 2 ] || {
    cat -A "$base/$name.tty" >&2
    fail "$name: the terminal saw progress $shown times, not at least twice"
  }
  # ...and its screen shows the same lines.
  diff -u <(expected "$name" "$target.tty" "$@" | tr -d '\r') <(screen "$base/$name.tty" | figures) >&2 ||
    fail "$name: the terminal's screen differs from today's lines"
}

run copy dst
check copy dst 'big.bin (100.663.296 Byte, neu) ok' 1 100.663.296
cmp -s "$base/copy/big.bin" "$base/dst.tty/big.bin" || fail "copy: the terminal run's copy differs"

# An older target of the same content: the digests find it identical.
mkdir -p "$base/same"
cp "$base/digest/big.bin" "$base/same/big.bin"
touch -d '2026-12-15 11:00:00' "$base/same/big.bin"
run digest same /MD5
check digest same 'big.bin (100.663.296 Byte, 60 Minuten aktueller) identisch' 0 0
