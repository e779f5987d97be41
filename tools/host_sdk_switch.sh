#!/usr/bin/env bash
# Proves the QUOR_HOST_SDK_DIR switch without the host's SDK: a build pointed
# at a folder holding a copy of our own header under the SDK's file name
# (AE_Effect.h) must compile from that copy and not from host/ae_effect.h,
# and its plug-in must render every case of the case runner with the same
# bytes as the reference build's. A folder without AE_Effect.h is refused.
#   host_sdk_switch.sh <repo> <work-dir> <reference-build-dir>
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: host_sdk_switch.sh <repo> <work-dir> <reference-build-dir>" >&2
  exit 2
fi
repo=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
reference=$(cd "$3" && pwd)
jobs=${QUOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_STRICT_WARNINGS=ON -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF)

rm -rf "$work/sdk-empty" "$work/sdk"
mkdir -p "$work/sdk-empty" "$work/sdk"
if cmake -S "$repo" -B "$work/build-empty" "${options[@]}" \
     -DQUOR_HOST_SDK_DIR="$work/sdk-empty" >"$work/empty.log" 2>&1; then
  echo "host_sdk_switch: a folder without AE_Effect.h was accepted" >&2
  exit 1
fi
grep -q "no AE_Effect.h" "$work/empty.log" ||
  { cat "$work/empty.log"; echo "host_sdk_switch: no clear refusal" >&2; exit 1; }

cp "$repo/host/ae_effect.h" "$work/sdk/AE_Effect.h"
cmake -S "$repo" -B "$work/build" "${options[@]}" -DQUOR_HOST_SDK_DIR="$work/sdk" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j "$jobs" --target quor_plugin quor_case_runner >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; exit 1; }

# The compiler's dependency files name every header each object read.
deps=$(find "$work/build" -name '*.o.d')
if [ -z "$deps" ]; then
  echo "host_sdk_switch: no dependency files to check" >&2
  exit 1
fi
if grep -l "host/ae_effect.h" $deps >/dev/null; then
  echo "host_sdk_switch: objects still read host/ae_effect.h:" >&2
  grep -l "host/ae_effect.h" $deps >&2
  exit 1
fi
entry_deps=$(find "$work/build" -name 'entry.cpp.o.d')
grep -q "sdk/AE_Effect.h" $entry_deps ||
  { echo "host_sdk_switch: the entry point did not read the SDK folder's AE_Effect.h" >&2; exit 1; }

inputs="$work/inputs"
rm -rf "$inputs" "$work/out-reference" "$work/out-sdk"
mkdir -p "$inputs" "$work/out-reference" "$work/out-sdk"
"$reference/bin/case_runner" gen "$inputs"
"$reference/bin/case_runner" run "$reference/bin/AEQUOR.so" "$inputs" "$work/out-reference" >/dev/null
"$work/build/bin/case_runner" run "$work/build/bin/AEQUOR.so" "$inputs" "$work/out-sdk" >/dev/null
if ! diff -rq "$work/out-reference" "$work/out-sdk"; then
  echo "host_sdk_switch: the SDK-header build renders other bytes" >&2
  exit 1
fi
echo "host_sdk_switch: built from $work/sdk/AE_Effect.h;" \
  "$(ls "$work/out-sdk" | wc -l) case outputs equal to the reference build's"
