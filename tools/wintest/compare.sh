#!/usr/bin/env bash
# Renders every case with the Linux plug-in and with the Windows DLL under
# Wine, from the same input frames, and compares every output file byte for
# byte. Also reads the DLL's property list resource back under Wine.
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
# A hung unload or render under Wine must fail the run, not stall it.
limit=${QUOR_WINE_TIMEOUT:-900}

# Wine with a throwaway prefix of our own, quiet, without the Mono and Gecko
# installers (nothing here needs them, and there is no network).
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
unset DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  timeout "$limit" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Unix paths as Wine sees them: the root is drive Z:.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

inputs="$work/inputs"; linux="$work/out-linux"; windows="$work/out-windows"
rm -rf "$inputs" "$linux" "$windows"
mkdir -p "$inputs" "$linux" "$windows"

"$runner" gen "$inputs"
echo "--- Linux: $(basename "$plugin")"
"$runner" run "$plugin" "$inputs" "$linux"
echo "--- Windows under Wine: $(basename "$dll")"
timeout "$limit" wine "$winrunner" pipl "$(winpath "$dll")"
timeout "$limit" wine "$winrunner" run "$(winpath "$dll")" "$(winpath "$inputs")" \
  "$(winpath "$windows")"

# The same set of files on both sides, each with the same bytes.
passed=0; failed=0
names=$( (cd "$linux" && ls; cd "$windows" && ls) | sort -u)
for name in $names; do
  if [ ! -f "$linux/$name" ] || [ ! -f "$windows/$name" ]; then
    echo "compare: $name exists on one side only" >&2
    failed=$((failed + 1))
  elif cmp "$linux/$name" "$windows/$name"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
if [ "$passed" -eq 0 ]; then
  echo "compare: no output files" >&2
  failed=$((failed + 1))
fi
echo "compare: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
