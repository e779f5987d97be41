#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz, runs every
# input of each committed corpus once, then fuzzes each target.
#   bash tools/fuzz.sh                 the test command's fuzzing: a fixed seed
#                                      and a fixed number of runs per target, so
#                                      that every machine repeats the same inputs
#                                      and a failure is reproducible
#   bash tools/fuzz.sh --explore SECONDS [SEED]
#                                      a fresh seed (or SEED) for SECONDS per
#                                      target, on every processor, to find new
#                                      inputs; keep the failing ones
# A crash fails the run and prints the input; add it to the target's corpus
# once fixed. New inputs never go into the committed corpus by themselves:
# `--explore` leaves them in build/fuzz/scratch for `-merge=1`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

explore=0
seconds=600
seed=1
if [ "${1:-}" = "--explore" ]; then
  explore=1
  seconds=${2:?--explore needs SECONDS}
  seed=${3:-0}   # 0: libFuzzer picks one
fi

# Runs of each target in the test command (about a minute each here) and the
# time that bounds them on a slow machine.
declare -A runs=([preset_fuzzer]=400000 [frame_pattern_fuzzer]=10000 [options_fuzzer]=400000
  [render_fuzzer]=20000)

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" --target preset_fuzzer frame_pattern_fuzzer options_fuzzer \
  render_fuzzer quor_plugin

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target: its corpus once, then the fuzzing budget; the failing inputs
# printed. Returns non-zero on a failure.
fuzz_target() {
  local target=$1
  local corpus=fuzz/corpus/$target
  local scratch=$build/scratch/$target
  local artifacts=$build/artifacts/$target/
  local budget
  rm -rf "$scratch" "$artifacts"
  mkdir -p "$scratch" "$artifacts"
  if [ $explore = 1 ]; then
    echo "=== $target: the committed corpus, then ${seconds} s of fuzzing on $jobs processes ==="
    budget=(-max_total_time="$seconds" -seed="$seed" -fork="$jobs")
  else
    echo "=== $target: the committed corpus, then ${runs[$target]} runs from seed $seed ==="
    budget=(-runs="${runs[$target]}" -max_total_time="$seconds" -seed="$seed")
  fi
  if ! "$build/$target" -runs=0 -artifact_prefix="$artifacts" "$corpus" ||
     ! "$build/$target" "${budget[@]}" -timeout=20 -rss_limit_mb=4096 \
         -print_final_stats=1 -artifact_prefix="$artifacts" "$scratch" "$corpus"; then
    for input in "$artifacts"*; do
      [ -f "$input" ] || continue
      echo "--- failing input $input ($(stat -c %s "$input") bytes):"
      od -A d -t x1z "$input" | head -40
    done
    return 1
  fi
}

targets=(preset_fuzzer frame_pattern_fuzzer options_fuzzer render_fuzzer)
status=0
if [ $explore = 1 ]; then
  # Each target forks on every processor already: one after the other.
  for target in "${targets[@]}"; do fuzz_target "$target" || status=1; done
else
  # Fixed runs of single-process targets: side by side, each logged alone and
  # printed in order, so a failure reads as before.
  logs=$build/logs
  mkdir -p "$logs"
  pids=()
  for target in "${targets[@]}"; do
    fuzz_target "$target" >"$logs/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$logs/${targets[$i]}.log"
  done
fi
exit $status
