#!/usr/bin/env bash
# Builds Quor and runs every test: the normal build, the AddressSanitizer and
# UndefinedBehaviorSanitizer build, the executor tests under ThreadSanitizer,
# the keying-quality regression (bench/quality), the libFuzzer targets
# (clang) over their corpora and from a fixed seed,
# quor farm against a one-node Slurm cluster started for the test, quor
# serve's page in headless Chromium, a build against a stand-in for the
# host's SDK headers, and the 32-bit and 64-bit Windows plug-ins under Wine
# against the Linux build.
#
# The normal build and its tests come first; every later step only reads
# build/dev, so they then run side by side, each into a log of its own under
# build/test-logs. A failed step's log is printed; the run fails if any step
# does.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# No function in cli/ longer than 100 lines: a long command reads as set-up,
# a pipeline object and the per-frame work.
echo "=== function length (cli/) ==="
python3 tools/function_length.py cli

# dev: the normal build with strict warnings as errors.
echo "=== dev ==="
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

preset_step() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}

names=()
pids=()
# Runs a step in the background into its log; its time goes to NAME.seconds.
step() {
  local name=$1
  shift
  echo "=== $name: started (log: $logs/$name.log) ==="
  (
    start=$SECONDS
    if "$@"; then status=0; else status=$?; fi
    echo $((SECONDS - start)) >"$logs/$name.seconds"
    exit $status
  ) >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}

step asan preset_step asan
step tsan preset_step tsan
step keying-quality bash bench/quality/run.sh build/dev fast
step fuzzing bash tools/fuzz.sh
step slurm-farm timeout 900 bash cli/tests/slurm_farm.sh build/dev
step page-in-chromium timeout 900 bash page/tests/run.sh build/dev
step host-sdk-switch bash tools/host_sdk_switch.sh "$PWD" "$PWD/build/host-sdk" "$PWD/build/dev"
# The Wine comparisons, then both release archives from those builds.
win_and_release() {
  env QUOR_NATIVE_BUILD="$PWD/build/dev" bash tools/wintest/run_all.sh "$PWD" "$PWD/build/wintest" &&
    bash tools/release/release_test.sh build/dev build/wintest/win32 build/wintest/win64
}
step win32-and-win64 win_and_release

failed=()
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    echo "=== ${names[$i]}: passed ($(cat "$logs/${names[$i]}.seconds") s) ==="
  else
    echo "=== ${names[$i]}: FAILED ($(cat "$logs/${names[$i]}.seconds" 2>/dev/null || echo ?) s); the end of its log: ==="
    tail -n 150 "$logs/${names[$i]}.log"
    failed+=("${names[$i]}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed: ${failed[*]} (whole logs in $logs)"
  exit 1
fi
echo "All tests passed."
