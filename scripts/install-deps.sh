#!/usr/bin/env bash
# Installs the Debian packages one purpose needs, where they are missing:
#
#   scripts/install-deps.sh PURPOSE...
#
#   run      compiler, CMake and Ninja: enough for scripts/run.sh
#   test     run, plus GoogleTest and the tools the tests call
#   bench    run, plus Google Benchmark, OpenSSL (the benchmarks' yardstick),
#            Python, GNU time, rsync, rclone and the slow FUSE file system's
#            libfuse3, sshd, ssh and sshfs, inotify-tools: enough for
#            bench/whole_run.sh --tiny and bench/watch_latency.sh --tiny
#   chart    gnuplot, which draws bench/whole_run.png
#   package  run, plus what builds the .deb: enough for the README's commands
#   package-test
#            package, plus what scripts/package-test.sh checks the .deb with:
#            lintian, man-db and diffutils
#   fuzz     run, plus clang and its libFuzzer and sanitizer runtimes
#   windows  run, plus the MinGW-w64 cross compiler, wine and GoogleTest's
#            sources: enough for scripts/test-windows.sh
#
# Runs without questions. As root it calls apt-get itself; otherwise through
# sudo where sudo exists. A minimal Debian has no sudo: then it names what is
# missing and one apt-get command to run as root, which also installs all
# that scripts/run.sh and scripts/test.sh need, so that one visit as root is
# enough; and fails.
set -euo pipefail

usage() {
  echo "usage: $0 run|test|bench|chart|package|package-test|fuzz|windows..." >&2
  exit 2
}
[ $# -gt 0 ] || usage

# Adds what PURPOSE needs to the arrays wanted and with_recommends.
add_purpose() {
  case "$1" in
    run) ;;
    # tzdata for the time zone tests, util-linux for setpriv (runs as nobody),
    # rsync and diffutils to make and compare trees, mandoc to check the
    # manual page. The tests of targets on other file systems make exFAT,
    # FAT and NTFS images and mount them through FUSE, which needs no kernel
    # module: exfatprogs, dosfstools and ntfs-3g make them, exfat-fuse,
    # fusefat and ntfs-3g mount them, fuse3 unmounts.
    test)
      wanted+=(libgtest-dev tzdata util-linux coreutils diffutils rsync mandoc)
      wanted+=(exfatprogs exfat-fuse dosfstools fusefat ntfs-3g fuse3)
      # /M: extended attributes and access lists set and read by the tests.
      wanted+=(attr acl)
      ;;
    # The whole-run benchmark is a Python script that times the tool, cp,
    # rsync and rclone and takes the peak memory from GNU time. Its targets
    # with latency lie on a FUSE file system of its own (bench/slow_fs.cc):
    # libfuse3-dev and pkg-config build it, fuse3 unmounts it.
    # bc works out the ratios of the shell benchmarks.
    bench)
      wanted+=(libbenchmark-dev libssl-dev python3 time rsync rclone bc inotify-tools)
      wanted+=(libfuse3-dev fuse3 pkg-config)
      # The share scenarios: a private sshd on localhost, its client and an
      # sshfs mount of it.
      wanted+=(openssh-server openssh-client sshfs)
      ;;
    chart) wanted+=(gnuplot-nox) ;;
    # dpkg-dev and file compute the package's Depends line.
    package) wanted+=(dpkg-dev file) ;;
    # man-db lets the package test look the installed page up, diffutils
    # compare its output, lintian check the package as Debian checks its own.
    # Lintian alone brings about 150 packages, which building and installing
    # the package never uses: it stays with the test.
    package-test)
      add_purpose package
      wanted+=(man-db diffutils lintian)
      ;;
    # The fuzz targets need clang's -fsanitize=fuzzer, which Debian ships
    # in the runtime package of the compiler's version.
    fuzz) wanted+=(clang libclang-rt-14-dev) ;;
    # The posix flavour of the cross compiler has std::thread. wine64 alone
    # runs the 64-bit program. Wine comes with what it recommends: that is
    # how it was tried here (its device service loads libraries it only
    # recommends). googletest installs the sources the cross build compiles;
    # procps's pkill hands Ctrl-C to the watching program under wine.
    windows)
      wanted+=(g++-mingw-w64-x86-64-posix googletest procps)
      with_recommends+=(wine wine64)
      ;;
    *) echo "$0: unknown purpose '$1'" >&2; usage ;;
  esac
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Sets missing and missing_full to what the purposes given need and lacks.
find_missing() {
  wanted=(g++ cmake ninja-build)
  with_recommends=()
  local purpose package
  for purpose in "$@"; do add_purpose "$purpose"; done
  missing=()
  for package in "${wanted[@]}"; do
    [[ " ${missing[*]} " == *" $package "* ]] && continue
    installed "$package" || missing+=("$package")
  done
  missing_full=()
  for package in "${with_recommends[@]}"; do
    installed "$package" || missing_full+=("$package")
  done
}

find_missing "$@"
[ ${#missing[@]} -eq 0 ] && [ ${#missing_full[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  asked="${missing[*]} ${missing_full[*]}"
  # One command for everything the README's two commands need as well, so
  # that a user without sudo goes to root once, not once per script.
  find_missing "$@" run test
  command="apt-get update"
  [ ${#missing[@]} -eq 0 ] ||
    command+=" && apt-get install -y --no-install-recommends ${missing[*]}"
  [ ${#missing_full[@]} -eq 0 ] || command+=" && apt-get install -y ${missing_full[*]}"
  {
    echo "$0: these Debian packages are missing: ${asked% }"
    echo "There is no sudo here. As root, run this once; it also installs what"
    echo "scripts/run.sh and scripts/test.sh need:"
    echo "  $command"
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
