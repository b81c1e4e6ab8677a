#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# where they are missing. Runs without questions, as root or through sudo.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev libssl-dev tzdata util-linux coreutils diffutils rsync)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
