#!/usr/bin/env bash
# Runs a program of the Windows cross build under wine; ctest calls it for
# every test program:
#
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#
# PREFIX is the wine prefix (made on first use, which takes seconds). Wine
# stays quiet, does not offer to install its .NET and HTML engines, and uses
# the code pages of a German Windows: ANSI 1252, OEM 850 (it takes them from
# the locale's name, which need not be generated).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGUMENT...]" >&2; exit 2; }
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=de_DE.UTF-8
exec wine "$@"
