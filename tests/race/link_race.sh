#!/usr/bin/env bash
# Runs the mirror with /LD /LV again and again while another process swaps a
# target directory, and a dead branch, with links to a victim directory.
# Whatever the timing, nothing in the victim directory may change.
#   link_race.sh RAMIFEXOR EXCHANGE [RUNS] [SECONDS]
# Stops after RUNS runs or SECONDS seconds, whichever comes first, so that a
# slow (sanitized) build on a busy machine still ends in time.
set -euo pipefail
tool="$1"
exchange="$2"
runs="${3:-150}"
seconds="${4:-60}"

base="$(mktemp -d)"
exchanger=""
cleanup() {
  [ -n "$exchanger" ] && kill "$exchanger" 2>/dev/null && wait "$exchanger" 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT

mkdir -p "$base/src/sub/deeper" "$base/dst/sub" "$base/dst/gone/inner" "$base/side" "$base/victim/inner"
for i in $(seq 1 30); do
  echo "source $i" > "$base/src/sub/file$i"
  echo "deeper $i" > "$base/src/sub/deeper/file$i"
  echo "victim $i" > "$base/victim/precious$i"
done
echo "victim inner" > "$base/victim/inner/deep"
ln -s "$base/victim" "$base/side/sublink"
ln -s "$base/victim" "$base/side/gonelink"
victim_before="$(cd "$base/victim" && find . -printf '%p %y %s %m\n' | sort && cat $(find . -type f | sort))"

# Each run removes the dead branch, or the link while it stands in the
# branch's place. Put back what went, while the exchanger cannot act (it
# needs both names), and without ever writing through a name it swaps.
restore_dead_branch() {
  local inside="$base/dst/gone" beside="$base/side/gonelink"
  [ -e "$inside" ] || [ -L "$inside" ] && return 0
  if [ -L "$beside" ]; then
    rm -rf "$base/stage"
    mkdir -p "$base/stage/inner"
    for i in 1 2 3; do echo x > "$base/stage/inner/f$i"; done
    mv -T "$base/stage" "$inside"
  else
    mv -T "$beside" "$inside"
    ln -s "$base/victim" "$beside"
  fi
}

"$exchange" "$base/dst/sub" "$base/side/sublink" "$base/dst/gone" "$base/side/gonelink" \
  > "$base/swaps" &
exchanger=$!

done_runs=0
deadline=$((SECONDS + seconds))
for run in $(seq 1 "$runs"); do
  [ "$SECONDS" -lt "$deadline" ] || break
  # New source times make every run copy, so that writes race the swaps.
  touch -d "@$((1700000000 + run * 10))" "$base"/src/sub/file* "$base"/src/sub/deeper/file*
  restore_dead_branch
  "$tool" "$base/src" "$base/dst" /LD /LV > /dev/null </dev/null || {
    echo "run $run ended with exit code $?" >&2
    exit 1
  }
  done_runs=$run
done

kill "$exchanger"
# It ends on the signal and says how many swaps it made: one that ended
# before, or never swapped, raced nothing.
status=0
wait "$exchanger" || status=$?
exchanger=""
[ "$status" -eq 0 ] || { echo "the exchanger ended with $status" >&2; exit 1; }
swaps="$(cat "$base/swaps")"
[ "$swaps" -gt 0 ] || { echo "no swap succeeded: nothing was raced" >&2; exit 1; }

victim_after="$(cd "$base/victim" && find . -printf '%p %y %s %m\n' | sort && cat $(find . -type f | sort))"
if [ "$victim_before" != "$victim_after" ]; then
  echo "the victim directory changed:" >&2
  diff <(echo "$victim_before") <(echo "$victim_after") >&2 || true
  exit 1
fi
echo "victim untouched after $done_runs runs and $swaps swaps"
