#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz, runs every
# input of each committed corpus once, then fuzzes each target for SECONDS
# (default 60). A crash fails the run and prints the input; add it to the
# target's corpus once fixed.
#   bash tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target preset_fuzzer frame_pattern_fuzzer options_fuzzer \
  render_fuzzer quor_plugin

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in preset_fuzzer frame_pattern_fuzzer options_fuzzer render_fuzzer; do
  corpus=fuzz/corpus/$target
  scratch=$build/scratch/$target
  artifacts=$build/artifacts/$target/
  rm -rf "$scratch" "$artifacts"
  mkdir -p "$scratch" "$artifacts"
  echo "=== $target: the committed corpus, then ${seconds} s of fuzzing ==="
  # New inputs go to the scratch directory, never into the committed corpus.
  if ! "$build/$target" -runs=0 -artifact_prefix="$artifacts" "$corpus" ||
     ! "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
         -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch" "$corpus"; then
    status=1
    for input in "$artifacts"*; do
      [ -f "$input" ] || continue
      echo "--- failing input $input ($(stat -c %s "$input") bytes):"
      od -A d -t x1z "$input" | head -40
    done
  fi
done
exit $status
