#!/usr/bin/env bash
# Builds the tool and its test suite and runs every test.
# RAMIFEXOR_BUILD_DIR and RAMIFEXOR_CMAKE_FLAGS choose another build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test

build="${RAMIFEXOR_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DRAMIFEXOR_TESTS=ON ${RAMIFEXOR_CMAKE_FLAGS:-}
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure -j 2
