#!/usr/bin/env bash
# Builds the Release .deb in build-package/, has lintian check it (any error
# or warning fails), installs it with apt-get (so that its Depends line must
# resolve), checks the installed copyright file and compressed manual page,
# runs the installed /usr/bin/ramifexor on a small fixed tree, compares the
# console output byte for byte with tests/golden/package_run.out, checks that
# man finds the manual page, and purges the package again, on every way out.
#
# Needs root (or sudo): it installs and purges the package "ramifexor", and
# replaces one that is installed already. RAMIFEXOR_UPDATE_GOLDEN=1 rewrites
# the golden file from this run instead of comparing; check it by eye then.
set -euo pipefail
cd "$(dirname "$0")/.."
here="$(pwd)"
./scripts/install-deps.sh package-test

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "$0: installing the package needs root or sudo" >&2
  exit 1
fi

build="$here/build-package"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAMIFEXOR_TESTS=OFF \
  -DRAMIFEXOR_BENCHMARKS=OFF -DRAMIFEXOR_SANITIZE=OFF -DRAMIFEXOR_WERROR=OFF
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
rm -f "$build"/ramifexor_*.deb
(cd "$build" && cpack -G DEB)

version="$(sed -n 's/^#define RAMIFEXOR_VERSION "\(.*\)"$/\1/p' "$build/generated/ramifexor_version.h")"
deb="$build/ramifexor_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "$0: $deb was not built" >&2; exit 1; }
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# An empty or hand-written Depends line would install anywhere and fail later.
[[ "$depends" == *libc6* && "$depends" == *libstdc++6* ]] ||
  { echo "$0: Depends was not computed from the binary" >&2; exit 1; }

# Lintian checks the package as Debian checks its own. Informational and
# pedantic tags are shown too; doc/development.md names each one
# that stays and why. An error or a warning fails the test.
lintian_out="$build/lintian.out"
status=0
lintian --display-info --pedantic --fail-on error,warning "$deb" >"$lintian_out" 2>&1 || status=$?
echo "lintian:"
sed 's/^/  /' "$lintian_out"
if [ "$status" -ne 0 ] || grep -qE '^[EW]: ' "$lintian_out"; then
  echo "$0: lintian reports errors or warnings (exit $status)" >&2
  exit 1
fi

purge() { "${as_root[@]}" dpkg --purge ramifexor >/dev/null 2>&1 || true; }
trap purge EXIT
# The EXIT trap runs only when the shell exits itself, so turn signals into exits.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
purge
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" </dev/null

# A fixed place, so that the paths in the output are the golden file's; file
# times and the zone are fixed, so that the age figures are too. Each
# directory holds at most one entry that shows in the output, because the
# listing order depends on the file system.
work=/tmp/ramifexor-package-test
rm -rf "$work"
mkdir -p "$work/src/sub/skip" "$work/dst/sub"
printf 'hallo' >"$work/src/a.txt"
printf 'neuer Inhalt\n' >"$work/src/sub/b.txt"
printf 'x' >"$work/src/sub/skip/c.txt"
: >"$work/src/sub/skip/ignore.ramifexor"
printf 'alt\n' >"$work/dst/sub/b.txt"
printf 'weg\n' >"$work/dst/sub/old.txt"
export TZ=UTC
touch -d '2026-12-15 12:00:00' "$work/src/a.txt" "$work/src/sub/b.txt" "$work/src/sub/skip/c.txt"
touch -d '2026-12-15 09:00:00' "$work/dst/sub/b.txt"

# The first run copies, removes the orphan and skips the ignored directory;
# the second finds nothing to do.
actual="$work/run.out"
: >"$actual"
for run in 1 2; do
  status=0
  /usr/bin/ramifexor "$work/src" "$work/dst" /LD </dev/null >>"$actual" || status=$?
  [ "$status" -eq 0 ] || { echo "$0: run $run exited with $status" >&2; exit 1; }
done
# Times and speeds depend on the machine.
sed -i -E -e 's/^([0-9.]+ Byte in )[0-9.]+( Sekunden kopiert\.)/\1X\2/' \
  -e 's/: [0-9.]+ kByte\/s/: X kByte\/s/' "$actual"

golden="$here/tests/golden/package_run.out"
if [ "${RAMIFEXOR_UPDATE_GOLDEN:-}" = 1 ]; then
  mkdir -p "$(dirname "$golden")"
  cp "$actual" "$golden"
  echo "Wrote $golden"
elif ! cmp -s "$golden" "$actual"; then
  echo "$0: the installed program's output differs from $golden:" >&2
  diff -u "$golden" "$actual" | cat -A >&2 || true
  exit 1
fi
[ "$(cat "$work/dst/a.txt")" = hallo ] || { echo "$0: dst/a.txt was not copied" >&2; exit 1; }

# The copyright file in Debian's machine-readable format, carrying the
# licence's own copyright line and text.
copyright=/usr/share/doc/ramifexor/copyright
[ -f "$copyright" ] || { echo "$0: $copyright is not installed" >&2; exit 1; }
[ "$(head -1 "$copyright")" = \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
  { echo "$0: $copyright is not in the machine-readable format" >&2; exit 1; }
holder="$(sed -n 's/^Copyright (c) //p' "$here/LICENSE")"
grep -qxF "Copyright: $holder" "$copyright" ||
  { echo "$0: $copyright lacks \"Copyright: $holder\"" >&2; exit 1; }
# Every line of the licence's text, as the format indents it.
sed -n '/^Permission is hereby granted/,$p' "$here/LICENSE" | sed 's/^$/./; s/^/ /' |
  cmp -s - <(sed -n '/^ Permission is hereby granted/,$p' "$copyright") ||
  { echo "$0: $copyright does not carry the text of LICENSE" >&2; exit 1; }

# The manual page is installed compressed, and it is the page of the sources.
manpage=/usr/share/man/man1/ramifexor.1.gz
[ -f "$manpage" ] || { echo "$0: $manpage is not installed" >&2; exit 1; }
gzip -dc "$manpage" | cmp -s - "$here/doc/ramifexor.1" ||
  { echo "$0: $manpage is not doc/ramifexor.1 compressed" >&2; exit 1; }
changes="$(gzip -dc /usr/share/doc/ramifexor/changelog.gz)"
[[ "$changes" == "ramifexor ($version) "* ]] ||
  { echo "$0: the installed changelog does not start with version $version" >&2; exit 1; }

page="$(man -w ramifexor)" || { echo "$0: man does not find the page" >&2; exit 1; }
# Not a page some other install left in another directory of the search path.
dpkg -L ramifexor | grep -qxF "$page" ||
  { echo "$0: man finds $page, which the package did not install" >&2; exit 1; }
echo "Manual page: $page"

purge
if [ -e /usr/bin/ramifexor ]; then
  echo "$0: /usr/bin/ramifexor is still there after purging" >&2
  exit 1
fi
rm -rf "$work"
echo "Package test passed: $(basename "$deb")"
