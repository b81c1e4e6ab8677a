#!/usr/bin/env bash
# Cross-builds the Windows program and its portable test suite with
# MinGW-w64 in build-windows/ and runs the tests under wine (installs what is
# missing). RAMIFEXOR_BUILD_DIR and RAMIFEXOR_CMAKE_FLAGS choose another
# build, as for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh windows

build="${RAMIFEXOR_BUILD_DIR:-build-windows}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DRAMIFEXOR_TESTS=ON -DRAMIFEXOR_WERROR=OFF -DRAMIFEXOR_SANITIZE=OFF \
  -DRAMIFEXOR_BENCHMARKS=OFF ${RAMIFEXOR_CMAKE_FLAGS:-}

# The build's own wine prefix (the build points ctest at it), made once
# before any test so that no test pays the seconds it takes.
prefix="$(cd "$build" && pwd)/wineprefix"
if [ ! -f "$prefix/system.reg" ]; then
  echo "Making the wine prefix $prefix..." >&2
  ./scripts/wine-run.sh "$prefix" wineboot --init
  WINEPREFIX="$prefix" wineserver --wait
fi

cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
# A test that hangs fails after its time with what it printed so far,
# instead of holding the whole run up.
ctest --test-dir "$build" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --timeout 900
