#!/usr/bin/env bash
# Keys the bundled sample through "Composite" and every diagnostic view,
# one folder per view: render_sample.sh [BUILD_DIR] [OUT_DIR]
# (defaults build/default and out, relative to the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
out=${2:-out}
quor="$build/bin/quor"
sample="$build/sample"

cmake --build "$build" --target quor sample lemur_plate >/dev/null

# The views as the plug-in names them; the first two are plain copies.
mapfile -t views < <("$quor" params --choices Show)
for view in "${views[@]}"; do
  case "$view" in Foreground|Background) continue ;; esac
  folder=$(printf '%s' "$view" | tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9]\{1,\}/-/g' -e 's/-$//')
  mkdir -p "$out/$folder"
  "$quor" render --fg "$sample/fg.#.png" --bg "$sample/bg.png" --key-in "$sample/holdout.png" \
    --params samples/sample.json --set "Show=$view" --out "$out/$folder/$folder.#.png"
  echo "$view: $out/$folder/"
done
# A real photograph with fur, composited over a blue backing of our own.
mkdir -p "$out/lemur"
"$quor" render --fg "$build/lemur/plate.png" --bg "$build/lemur/bg.png" \
  --params samples/lemur/lemur.json --out "$out/lemur/composite.png"
echo "Lemur (real photograph): $out/lemur/"
echo "The sample keyed: $(cd "$out" && pwd)/ (inputs: $(cd "$sample" && pwd)/)"
