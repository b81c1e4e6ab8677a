#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and fuzzes each for
# a given time, starting from its saved corpus in fuzz/corpus/TARGET.
#
#   scripts/fuzz.sh SECONDS [--save] [TARGET...]
#
# TARGET is one of command_line switches full_path format scramble md5
# exclude_patterns (all when none is named). --save merges what each run
# found into the saved corpus, keeping only inputs that add coverage. A failing input is left in
# build-fuzz/findings/TARGET/ and the script exits non-zero.
# (CI only replays the saved corpora: ctest -L fuzz in build-fuzz.)
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: $0 SECONDS [--save] [TARGET...]" >&2; exit 2; }
seconds="$1"
shift
save=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --save) save=1 ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(command_line switches full_path format scramble md5
  exclude_patterns)

./scripts/install-deps.sh fuzz
build="${RAMIFEXOR_FUZZ_BUILD_DIR:-build-fuzz}"
CXX=clang++ cmake -S . -B "$build" -G Ninja -DRAMIFEXOR_FUZZ=ON -DRAMIFEXOR_TESTS=OFF \
  -DRAMIFEXOR_WERROR=ON > /dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-1}" \
  --target "${targets[@]/%/_fuzz}"

failed=0
for target in "${targets[@]}"; do
  corpus="fuzz/corpus/$target"
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$work" "$findings"
  echo "== $target: ${seconds}s" >&2
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$corpus" 2> "$build/$target.log"; then
    failed=1
    echo "$target FAILED; see $build/$target.log and $findings/" >&2
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$target.log" >&2 || true
  if [ "$save" -eq 1 ]; then
    "$build/${target}_fuzz" -merge=1 "$corpus" "$work" 2>> "$build/$target.log"
  fi
done
exit "$failed"
