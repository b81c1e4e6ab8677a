#!/usr/bin/env bash
# Builds the tool and mirrors SOURCE into TARGET: scripts/run.sh SOURCE TARGET [switches]
# The build lives in build-run/, apart from the test builds, and never needs
# GoogleTest. At the end it says on standard error where the program now is,
# so that later runs can call it without building; standard output carries
# the program's own bytes only.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$here/build-run/ramifexor"
"$here/scripts/install-deps.sh" run >&2
cmake -S "$here" -B "$here/build-run" -G Ninja -DRAMIFEXOR_TESTS=OFF >&2
cmake --build "$here/build-run" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target ramifexor >&2

status=0
"$program" "$@" || status=$?
# The placeholders, not the arguments given: a passphrase (/P) would
# otherwise land in whatever log standard error goes to.
{
  echo "$0: the program is $program; call it again without building:"
  echo "  $program SOURCE TARGET [SWITCHES]"
} >&2
# A run ended by a signal ends this script through the same signal, as the
# program itself would.
if [ "$status" -gt 128 ]; then
  trap - "$((status - 128))"
  kill -s "$((status - 128))" $$
fi
exit "$status"
