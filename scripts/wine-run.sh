#!/usr/bin/env bash
# Runs a program of the Windows cross build under wine; ctest calls it for
# every test program:
#
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#
# PREFIX is the wine prefix (made on first use, which takes seconds). Wine
# stays quiet and does not offer to install its .NET and HTML engines. It
# names Unix files in the character set of LC_CTYPE, which must be UTF-8 and
# exist: C.UTF-8 always does, and gives the ANSI code page 1252 of a Western
# European Windows. A program that crashes ends at once with a failing
# status: wine's debugger, which would step in, ends it with status 0 after
# its report, so that a crashed test would pass.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGUMENT...]" >&2; exit 2; }
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export LC_ALL=C.UTF-8
# A server that stays ten seconds after its last program spares every later
# program of a test run the second or two that starting the server and
# wine's services costs. Where this starts one, the services are started
# here too, apart from the caller's output: started by the program they
# would hold its output open, and ctest waits for that to close.
if wineserver -p10 >/dev/null 2>&1; then
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi
# Now and then wine fails to start a program at all: it ends at once, with
# an error and without a byte of output. Every program run here writes
# something, so such a run is tried once more; the output is kept aside
# until the run is over, byte for byte, so that a retry shows only its own.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# A program that hangs is stopped in time for what it wrote so far to be
# shown: ctest, whose own limit is later, would kill this script and lose it.
limit="${RAMIFEXOR_WINE_TIME_LIMIT:-840}"
for attempt in 1 2; do
  status=0
  timeout --kill-after=10 "$limit" wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "wine-run.sh: $1 ran longer than $limit s and was stopped" >>"$err"
    break
  fi
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then break; fi
  echo "wine-run.sh: wine started nothing (status $status); trying once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
