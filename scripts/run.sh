#!/usr/bin/env bash
# Builds the tool and mirrors SOURCE into TARGET: scripts/run.sh SOURCE TARGET [switches]
# The build lives in build-run/, apart from the test builds, and never needs
# GoogleTest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" run >&2
cmake -S "$here" -B "$here/build-run" -G Ninja -DRAMIFEXOR_TESTS=OFF >&2
cmake --build "$here/build-run" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target ramifexor >&2
exec "$here/build-run/ramifexor" "$@"
