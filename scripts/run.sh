#!/usr/bin/env bash
# Builds the tool and mirrors SOURCE into TARGET: scripts/run.sh SOURCE TARGET [switches]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" run >&2
cmake -S "$here" -B "$here/build" -G Ninja >&2
cmake --build "$here/build" -j 2 --target ramifexor >&2
exec "$here/build/ramifexor" "$@"
