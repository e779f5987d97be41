#!/usr/bin/env bash
# Renders every case with the Linux plug-in and with the Windows DLL under
# Wine, from the same input frames, and compares every output file byte for
# byte. Also reads the DLL's property list resource back under Wine.
# QUOR_WINEARCH=win64 runs a 64-bit test program and DLL under 64-bit Wine
# (default win32); each kind has a Wine prefix of its own in <work-dir>.
#   compare.sh <linux case_runner> <AEQUOR.so> <case_runner.exe> <AEQUOR.AEX> <work-dir>
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: compare.sh <case_runner> <AEQUOR.so> <case_runner.exe> <AEQUOR.AEX> <work-dir>" >&2
  exit 2
fi
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
runner=$(abs "$1"); plugin=$(abs "$2"); winrunner=$(abs "$3"); dll=$(abs "$4")
mkdir -p "$5"
work=$(cd "$5" && pwd)
# Wine with a prefix of its own in the work folder; $wine, winpath.
export WINEARCH=${QUOR_WINEARCH:-win32}
source "$(dirname "$0")/wine_env.sh"

inputs="$work/inputs"; linux="$work/out-linux"; windows="$work/out-windows"
rm -rf "$inputs" "$linux" "$windows"
mkdir -p "$inputs" "$linux" "$windows"

"$runner" gen "$inputs"
passed=0; failed=0
# Runs one step; a failure is counted and the remaining steps still run.
check() {
  local what=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "compare: $what failed (exit status $?)" >&2
    failed=$((failed + 1))
  fi
}
echo "--- Linux: $(basename "$plugin")"
check "Linux cases" "$runner" run "$plugin" "$inputs" "$linux"
check "Linux unload renders" "$runner" unload "$plugin" "$inputs" "$linux"
echo "--- Windows under Wine: $(basename "$dll")"
check "property list under Wine" timeout "$limit" "$wine" "$winrunner" pipl "$(winpath "$dll")"
check "Windows cases" timeout "$limit" "$wine" "$winrunner" run "$(winpath "$dll")" \
  "$(winpath "$inputs")" "$(winpath "$windows")"
# FreeLibrary after renders, then a clean exit: a deadlock ends in the
# timeout, a crash in a non-zero status.
check "FreeLibrary and exit under Wine" timeout "$limit" "$wine" "$winrunner" unload \
  "$(winpath "$dll")" "$(winpath "$inputs")" "$(winpath "$windows")"

# The same set of files on both sides, each with the same bytes.
compare_folders "$linux" "$windows"
echo "compare: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
