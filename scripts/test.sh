#!/usr/bin/env bash
# Builds the tool and its test suite in build/ and runs every test.
# RAMIFEXOR_BUILD_DIR and RAMIFEXOR_CMAKE_FLAGS choose another build; the
# switches a flag does not name are reset to their defaults, so an earlier
# configure of the same directory does not carry over.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test

build="${RAMIFEXOR_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DRAMIFEXOR_TESTS=ON -DRAMIFEXOR_WERROR=OFF \
  -DRAMIFEXOR_SANITIZE=OFF -DRAMIFEXOR_BENCHMARKS=OFF ${RAMIFEXOR_CMAKE_FLAGS:-}
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
# A test that hangs fails after its time with what it printed so far,
# instead of holding the whole run up; the slowest take minutes under the
# sanitizers.
ctest --test-dir "$build" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --timeout 1200
