#!/usr/bin/env bash
# Renders every case of the case runner and the bundled sample (every view)
# with the build in BUILD_DIR and compares the files with those of a reference
# folder: same_bytes.sh save BUILD_DIR REF_DIR writes the reference,
# same_bytes.sh check BUILD_DIR REF_DIR compares against it and lists every
# file that differs. PNG outputs are compared by their decoded pixels.
# check ... --composite-at-matte accepts a difference in a high-quality
# "Composite" frame where every differing pixel has non-zero matte (judged
# from the "Transparency" view with the same parameters), and lists the
# count of differing pixels of each such file.
set -euo pipefail
at_matte=0
if [ $# -eq 4 ] && [ "$1" = check ] && [ "$4" = --composite-at-matte ]; then
  at_matte=1
elif [ $# -ne 3 ] || { [ "$1" != save ] && [ "$1" != check ]; }; then
  echo "usage: same_bytes.sh save|check BUILD_DIR REF_DIR [--composite-at-matte]" >&2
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
  # 8-bit sRGB foregrounds in the other formats (TIFF untagged, JPEG tagged
  # sRGB) are keyed as stored: the same bytes as ever.
  mkdir -p "$into/formats"
  local ext
  for ext in tif jpg; do
    oiiotool "$build/sample/fg.0001.png" -d uint8 -o "$into/formats/fg.$ext"
    "$build/bin/quor" render --fg "$into/formats/fg.$ext" --bg "$build/sample/bg.png" \
      --params "$repo/samples/sample.json" --out "$into/formats/keyed-$ext.png" >/dev/null 2>&1
    "$build/bin/quor" render --fg "$into/formats/fg.$ext" --params "$repo/samples/sample.json" \
      --out "$into/formats/keyed-$ext-alpha.png" >/dev/null 2>&1
    rm "$into/formats/fg.$ext"
  done
}

# The mattes behind the composites, outside the compared folders.
render_mattes() {
  local into=$1
  mkdir -p "$into/in" "$into/cases" "$into/lemur"
  "$build/bin/case_runner" gen "$into/in" >/dev/null
  "$build/bin/case_runner" matte "$build/bin/AEQUOR.so" "$into/in" "$into/cases" >/dev/null
  (cd "$repo" && "$build/bin/quor" render --fg "$build/lemur/plate.png" --bg "$build/lemur/bg.png" \
    --params samples/lemur/lemur.json --set Show=Transparency --out "$into/lemur/composite.png" \
    >/dev/null)
}

# The matte view of a differing file, when the file is a high-quality
# "Composite" frame; nothing otherwise.
matte_of() {
  local name=$1
  case "$name" in
    ./cases/*.qraw)
      # A case frame whose matte run differs was a high-quality composite.
      if ! cmp -s "$now/$name" "$mattes/$name"; then echo "$mattes/$name"; fi ;;
    ./sample/composite/composite.*.png)
      echo "$now/sample/transparency/transparency.${name#./sample/composite/composite.}" ;;
    ./sample/lemur/composite.png) echo "$mattes/lemur/composite.png" ;;
  esac
}

if [ "$mode" = save ]; then
  render_into "$ref"
  echo "same_bytes: reference written to $ref"
  exit 0
fi
now=$(mktemp -d)
mattes=$(mktemp -d)
trap 'rm -rf "$now" "$mattes"' EXIT
render_into "$now"
if [ "$at_matte" -eq 1 ]; then render_mattes "$mattes"; fi
differ=0
at_matte_files=0
while IFS= read -r name; do
  a="$ref/$name"; b="$now/$name"
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    echo "only on one side: $name"; differ=$((differ + 1))
  elif ! cmp -s "$a" "$b"; then
    if [[ "$name" == *.png ]] && oiiotool -q "$a" "$b" --diff >/dev/null 2>&1; then
      continue
    fi
    if [ "$at_matte" -eq 1 ]; then
      m=$(matte_of "$name")
      if [ -n "$m" ] && (cd "$now" && python3 "$repo/tools/diff_at_matte.py" "$a" "$name" "$m"); then
        at_matte_files=$((at_matte_files + 1))
        continue
      fi
    fi
    echo "differs: $name"; differ=$((differ + 1))
  fi
done < <( (cd "$ref" && find . -type f; cd "$now" && find . -type f) | sort -u)
if [ "$differ" -ne 0 ]; then
  echo "same_bytes: $differ files differ" >&2
  exit 1
fi
if [ "$at_matte" -eq 1 ]; then
  echo "same_bytes: every other file is the same; $at_matte_files composite files differ, only at non-zero matte"
else
  echo "same_bytes: every file is the same"
fi
