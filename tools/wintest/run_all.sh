#!/usr/bin/env bash
# Builds the Windows plug-in AEQUOR.AEX with the win32 preset and the Linux
# plug-in with the case runner, checks the DLL's exports and imports, reads
# its property list back under Wine and compares every case's output bytes
# between the two builds. Exits non-zero on any failure.
#   run_all.sh <repo> <work-dir>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: run_all.sh <repo> <work-dir>" >&2
  exit 2
fi
repo=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
jobs=${QUOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
here="$repo/tools/wintest"

step_start=$SECONDS
step() {
  echo "=== wintest: $1 ($((SECONDS - step_start)) s so far)"
}

step "win32 build"
cmake --preset win32 -S "$repo" -B "$work/win32" >"$work/win32-configure.log" 2>&1 ||
  { cat "$work/win32-configure.log"; exit 1; }
cmake --build "$work/win32" -j "$jobs" --target quor_plugin quor_case_runner

step "Linux build"
cmake -S "$repo" -B "$work/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF >"$work/native-configure.log" 2>&1 ||
  { cat "$work/native-configure.log"; exit 1; }
cmake --build "$work/native" -j "$jobs" --target quor_plugin quor_case_runner

step "exports and imports"
bash "$here/check_exports.sh" "$work/win32/bin/AEQUOR.AEX"
# The test program must run on its own too: no MinGW runtime DLL beside it.
if i686-w64-mingw32-objdump -p "$work/win32/bin/case_runner.exe" |
   grep -i "DLL Name:" | grep -qiv -E "kernel32|msvcrt|user32|advapi32|ntdll"; then
  echo "wintest: case_runner.exe needs a non-system DLL" >&2
  exit 1
fi

step "Linux against Windows"
bash "$here/compare.sh" "$work/native/bin/case_runner" "$work/native/bin/AEQUOR.so" \
  "$work/win32/bin/case_runner.exe" "$work/win32/bin/AEQUOR.AEX" "$work/compare"
step "done"
