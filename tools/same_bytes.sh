#!/usr/bin/env bash
# Renders every case of the case runner and the bundled sample (every view)
# with the build in BUILD_DIR and compares the files with those of a reference
# folder: same_bytes.sh save BUILD_DIR REF_DIR writes the reference,
# same_bytes.sh check BUILD_DIR REF_DIR compares against it and lists every
# file that differs. PNG outputs are compared by their decoded pixels.
set -euo pipefail
if [ $# -ne 3 ] || { [ "$1" != save ] && [ "$1" != check ]; }; then
  echo "usage: same_bytes.sh save|check BUILD_DIR REF_DIR" >&2
  exit 2
fi
mode=$1
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3"
ref=$(cd "$3" && pwd)
cmake --build "$build" --target quor quor_plugin quor_case_runner sample lemur_plate >/dev/null

render_into() {
  local into=$1
  rm -rf "$into"
  mkdir -p "$into/cases-in" "$into/cases" "$into/sample"
  "$build/bin/case_runner" gen "$into/cases-in" >/dev/null
  "$build/bin/case_runner" run "$build/bin/AEQUOR.so" "$into/cases-in" "$into/cases" >/dev/null
  rm -rf "$into/cases-in"
  (cd "$repo" && bash tools/render_sample.sh "$build" "$into/sample" >/dev/null)
}

if [ "$mode" = save ]; then
  render_into "$ref"
  echo "same_bytes: reference written to $ref"
  exit 0
fi
now=$(mktemp -d)
trap 'rm -rf "$now"' EXIT
render_into "$now"
differ=0
while IFS= read -r name; do
  a="$ref/$name"; b="$now/$name"
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    echo "only on one side: $name"; differ=$((differ + 1))
  elif ! cmp -s "$a" "$b"; then
    if [[ "$name" == *.png ]] && oiiotool -q "$a" "$b" --diff >/dev/null 2>&1; then
      continue
    fi
    echo "differs: $name"; differ=$((differ + 1))
  fi
done < <( (cd "$ref" && find . -type f; cd "$now" && find . -type f) | sort -u)
if [ "$differ" -ne 0 ]; then
  echo "same_bytes: $differ files differ" >&2
  exit 1
fi
echo "same_bytes: every file is the same"
