#!/usr/bin/env bash
# Installs the Debian packages one purpose needs, where they are missing:
#
#   scripts/install-deps.sh PURPOSE...
#
#   run      compiler, CMake and Ninja: enough for scripts/run.sh
#   test     run, plus GoogleTest and the tools the tests call
#   bench    run, plus Google Benchmark and OpenSSL (the benchmarks' yardstick)
#   package  run, plus what builds, installs and checks the .deb
#   fuzz     run, plus clang and its libFuzzer and sanitizer runtimes
#   windows  run, plus the MinGW-w64 cross compiler, wine and GoogleTest's
#            sources: enough for scripts/test-windows.sh
#
# Runs without questions. As root it calls apt-get itself; otherwise through
# sudo where sudo exists. A minimal Debian has no sudo: then it names what is
# missing and how to install it, and fails.
set -euo pipefail

usage() {
  echo "usage: $0 run|test|bench|package|fuzz|windows..." >&2
  exit 2
}
[ $# -gt 0 ] || usage

wanted=()
with_recommends=()
for purpose in "$@"; do
  case "$purpose" in
    run) ;;
    # tzdata for the time zone tests, util-linux for setpriv (runs as nobody),
    # rsync and diffutils to make and compare trees, mandoc to check the
    # manual page.
    test) wanted+=(libgtest-dev tzdata util-linux coreutils diffutils rsync mandoc) ;;
    bench) wanted+=(libbenchmark-dev libssl-dev) ;;
    # dpkg-dev and file compute the package's Depends line; man-db lets the
    # package test look the installed page up, diffutils compare its output.
    package) wanted+=(dpkg-dev file man-db diffutils) ;;
    # The fuzz targets need clang's -fsanitize=fuzzer, which Debian ships
    # in the runtime package of the compiler's version.
    fuzz) wanted+=(clang libclang-rt-14-dev) ;;
    # The posix flavour of the cross compiler has std::thread. wine64 alone
    # runs the 64-bit program. Wine comes with what it recommends: that is
    # how it was tried here (its device service loads libraries it only
    # recommends). googletest installs the sources the cross build compiles.
    windows)
      wanted+=(g++-mingw-w64-x86-64-posix googletest)
      with_recommends+=(wine wine64)
      ;;
    *) echo "$0: unknown purpose '$purpose'" >&2; usage ;;
  esac
done
wanted=(g++ cmake ninja-build "${wanted[@]}")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for package in "${wanted[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  installed "$package" || missing+=("$package")
done
missing_full=()
for package in "${with_recommends[@]}"; do
  installed "$package" || missing_full+=("$package")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_full[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  {
    echo "$0: these Debian packages are missing: ${missing[*]} ${missing_full[*]}"
    echo "There is no sudo here; as root, run:"
    [ ${#missing[@]} -eq 0 ] ||
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    [ ${#missing_full[@]} -eq 0 ] || echo "  apt-get update && apt-get install -y ${missing_full[*]}"
  } >&2
  exit 1
fi

echo "Installing: ${missing[*]} ${missing_full[*]}" >&2
"${as_root[@]}" apt-get update </dev/null
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
if [ ${#missing_full[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing_full[@]}" </dev/null
fi
