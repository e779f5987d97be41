#!/usr/bin/env bash
# The Windows OpenFX bundle against the Linux one: the Windows build of the
# project's own OpenFX host (ofxhost.exe) loads Contents/Win64/Quor.ofx under
# 64-bit Wine, lists it and renders the host's table of cases (both
# contexts, every depth and image layout, frames out of order, two
# instances on two threads); every listing and output file must equal the
# Linux host's with the Linux bundle, byte for byte.
#   ofx_compare.sh <linux ofxhost> <linux Quor.ofx> <ofxhost.exe> <win64 Quor.ofx> <work-dir>
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: ofx_compare.sh <ofxhost> <Quor.ofx> <ofxhost.exe> <Win64 Quor.ofx> <work-dir>" >&2
  exit 2
fi
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
host=$(abs "$1"); bundle=$(abs "$2"); winhost=$(abs "$3"); winbundle=$(abs "$4")
mkdir -p "$5"
work=$(cd "$5" && pwd)
export WINEARCH=win64
source "$(dirname "$0")/wine_env.sh"

inputs="$work/inputs"; linux="$work/out-linux"; windows="$work/out-windows"
rm -rf "$inputs" "$linux" "$windows"
mkdir -p "$inputs" "$linux" "$windows"
"$host" gen "$inputs"

failed=0
echo "--- Linux: $bundle"
"$host" list "$bundle" >"$linux/list.json" || failed=$((failed + 1))
"$host" render "$bundle" "$inputs" "$linux" || failed=$((failed + 1))
echo "--- Windows under Wine: $winbundle"
timeout "$limit" "$wine" "$winhost" list "$(winpath "$winbundle")" | tr -d '\r' >"$windows/list.json" ||
  failed=$((failed + 1))
timeout "$limit" "$wine" "$winhost" render "$(winpath "$winbundle")" "$(winpath "$inputs")" \
  "$(winpath "$windows")" || failed=$((failed + 1))

passed=0
compare_folders "$linux" "$windows"
echo "ofx_compare: $passed files equal, $failed failures"
[ "$failed" -eq 0 ]
