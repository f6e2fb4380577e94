#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang 14, AddressSanitizer and
# UBSan), replays every input of each committed corpus under fuzz/corpus/,
# then fuzzes each target for a short while more (FUZZ_SECONDS, default 20).
# New inputs go to a scratch directory, never into the repository; a crash,
# leak or sanitizer report fails the script and leaves the input under
# build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [target...]     targets are the names under fuzz/corpus/
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-20}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

passed=0
failed=0
for t in "${targets[@]}"; do
  bin="build-fuzz/fuzz/fuzz_$t"
  corpus="fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$findings" "$scratch/$t"
  log="$scratch/$t.log"
  inputs=("$corpus"/*)
  echo "fuzz_$t: replaying ${#inputs[@]} inputs, then fuzzing ${seconds} s"
  if "$bin" -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1 &&
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$scratch/$t" "$corpus" >>"$log" 2>&1; then
    passed=$((passed + 1))
    echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
  else
    failed=$((failed + 1))
    tail -n 40 "$log"
    echo "fuzz_$t: FAILED (input kept in $findings/)"
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
