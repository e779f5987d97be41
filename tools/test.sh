#!/usr/bin/env bash
# Builds Quor and runs every test: the normal build, the AddressSanitizer and
# UndefinedBehaviorSanitizer build, the executor tests under ThreadSanitizer,
# the libFuzzer targets (clang) over their corpora and from a fixed seed,
# quor farm against a one-node Slurm cluster started for the test, quor
# serve's page in headless Chromium, a build
# against a stand-in for the host's SDK headers, and the 32-bit and
# 64-bit Windows plug-ins under Wine against the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# dev: the normal build with strict warnings as errors.
for preset in dev asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== fuzzing: every corpus input, then a fixed-seed run per target ==="
bash tools/fuzz.sh

echo "=== slurm farm ==="
timeout 600 bash cli/tests/slurm_farm.sh build/dev

echo "=== quor serve's page in Chromium ==="
timeout 600 bash page/tests/run.sh build/dev

echo "=== host SDK headers switch ==="
bash tools/host_sdk_switch.sh "$PWD" "$PWD/build/host-sdk" "$PWD/build/dev"

echo "=== win32 and win64 ==="
bash tools/wintest/run_all.sh "$PWD" "$PWD/build/wintest"
echo "All tests passed."
