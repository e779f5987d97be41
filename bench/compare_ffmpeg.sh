#!/usr/bin/env bash
# Quor against FFmpeg on the same frames, in one run, the two programs
# interleaved so that the ratios hold on a shared machine, on two scenes:
#  - flat: a box moving over an even blue backing with grain (FFmpeg's own
#    sources), and a Key In that holds out all but the top left corner;
#  - realistic: the sample's shot at 1920 x 1080 (quor_sample: a figure with
#    hair strands and soft edges, its cast shadow, a light spot, grain), and
#    a Key In that holds out the top left corner, 3.5 % of the frame.
# On each:
#  1. the engine: the high-quality "Composite" (quor_raw_key) against
#     FFmpeg's colorkey + despill + overlay graph on the same raw 1080p RGBA
#     frames, both as whole processes;
#  2. the command line: `quor render` against `ffmpeg` keying the same PNG
#     sequence (foreground, background, Key In) into PNG files, once with
#     each program's defaults and once with the same PNG settings (level 6,
#     no filter: FFmpeg's defaults), with the sizes of the files written.
# Prints the median of REPEATS runs (default 5) and each ratio quor / FFmpeg.
#   bash bench/compare_ffmpeg.sh [BUILD_DIR] [FRAMES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/default}" && pwd)
frames=${2:-10}
repeats=${3:-5}
w=1920 h=1080
sample_tool=$build/tools/sample/quor_sample
for tool in "$build/bin/quor" "$build/bin/quor_raw_key" "$sample_tool"; do
  [ -x "$tool" ] || { echo "no $tool: build first (cmake --build --preset default)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
threads=$(nproc)

# The flat frames: a subject moving over an uneven blue backing with grain,
# a moving background, and a Key In whose alpha holds out all but the top
# left corner.
mkdir "$work/flat" "$work/realistic"
ffmpeg -v error -f lavfi -i "color=c=0x3450C4:s=${w}x${h}:r=24,
drawbox=x='600+480*t':y=200:w=600:h=880:color=0xC07850:t=fill,
drawbox=x=0:y=0:w=${w}:h=200:color=0x2C48B8:t=fill,noise=alls=8:allf=t" \
  -frames:v "$frames" -start_number 1 "$work/flat/fg.%04d.png"
ffmpeg -v error -f lavfi -i "testsrc2=s=${w}x${h}:r=24" -frames:v "$frames" -start_number 1 \
  "$work/flat/bg.%04d.png"
ffmpeg -v error -f lavfi -i "color=c=white:s=${w}x${h}:r=24,format=rgba,
geq=r=255:g=255:b=255:a='if(lt(X,400)*lt(Y,300),0,255)'" -frames:v "$frames" -start_number 1 \
  "$work/flat/key.%04d.png"
# The realistic frames: the shot moving, its new background and the corner
# Key In, the same file for every frame of the still layers.
"$sample_tool" "$work/realistic" "$w" "$h" "$frames" >/dev/null
for ((i = 1; i <= frames; i++)); do
  n=$(printf %04d "$i")
  ln -s bg.png "$work/realistic/bg.$n.png"
  ln -s corner.png "$work/realistic/key.$n.png"
done
for scene in flat realistic; do
  for layer in fg bg key; do
    ffmpeg -v error -start_number 1 -i "$work/$scene/$layer.%04d.png" -f rawvideo -pix_fmt rgba \
      "$work/$scene/$layer.rgba"
  done
done
# Each scene's backing colour, as Quor's "Chroma Color" and FFmpeg's key colour.
declare -A chroma=([flat]="86 112 200" [realistic]="29 53 160")
declare -A keycolour=([flat]=0x5670C8 [realistic]=0x1D35A0)

# FFmpeg's graph for a blue backing (0 = foreground, 1 = background, 2 = Key In).
graph() {   # KEY_COLOUR
  echo "[0:v]format=rgba,colorkey=color=$1:similarity=0.035:blend=0.3,despill=type=blue:mix=0.3:expand=0.0:green=0:blue=-1[k];[k]null[k1];[1:v]format=rgba,split[b1][b2];[2:v]format=rgba,alphaextract[ki1];[b2][ki1]alphamerge[bk];[b1][k1]overlay=format=rgb[c1];[c1][bk]overlay=format=rgb,format=rgba[out]"
}
raw=(-f rawvideo -pix_fmt rgba -s "${w}x${h}")

engine_quor() {   # SCENE
  local d=$work/$1
  # shellcheck disable=SC2086
  "$build/bin/quor_raw_key" "$w" "$h" "$d/fg.rgba" "$d/bg.rgba" "$d/key.rgba" ${chroma[$1]} \
    >>"$work/$1.per-frame"
}
engine_ffmpeg() {   # SCENE
  local d=$work/$1
  ffmpeg -v error -threads "$threads" -filter_complex_threads "$threads" \
    "${raw[@]}" -i "$d/fg.rgba" "${raw[@]}" -i "$d/bg.rgba" "${raw[@]}" -i "$d/key.rgba" \
    -filter_complex "$(graph "${keycolour[$1]}")" -map '[out]' -f null -
}
ffmpeg_read() {   # SCENE
  local d=$work/$1
  ffmpeg -v error -threads "$threads" "${raw[@]}" -i "$d/fg.rgba" "${raw[@]}" -i "$d/bg.rgba" \
    "${raw[@]}" -i "$d/key.rgba" -map 0 -map 1 -map 2 -c rawvideo -f null -
}
cli_quor() {   # SCENE EXTRA OPTIONS...
  local d=$work/$1 scene=$1; shift
  rm -rf "$work/q" && mkdir "$work/q"
  "$build/bin/quor" render --fg "$d/fg.#.png" --bg "$d/bg.#.png" --key-in "$d/key.#.png" \
    --set "Chroma Color=${chroma[$scene]// /,}" --out "$work/q/o.#.png" "$@" >/dev/null
}
cli_ffmpeg() {   # SCENE EXTRA OPTIONS...
  local d=$work/$1 scene=$1; shift
  rm -rf "$work/f" && mkdir "$work/f"
  ffmpeg -v error -start_number 1 -i "$d/fg.%04d.png" -start_number 1 -i "$d/bg.%04d.png" \
    -start_number 1 -i "$d/key.%04d.png" -filter_complex "$(graph "${keycolour[$scene]}")" \
    -map '[out]' "$@" -start_number 1 "$work/f/o.%04d.png"
}

# Milliseconds of one run of a command.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Each pair: quor then FFmpeg, repeated, interleaved.
compare() {   # LABEL QUOR_FUNCTION QUOR_ARGS -- FFMPEG_FUNCTION FFMPEG_ARGS
  local label=$1 qf=$2; shift 2
  local qargs=() fargs=() ff
  while [ "$1" != -- ]; do qargs+=("$1"); shift; done
  shift; ff=$1; shift; fargs=("$@")
  local qt=() ft=()
  for ((r = 0; r < repeats; r++)); do
    qt+=("$(time_ms "$qf" "${qargs[@]}")")
    ft+=("$(time_ms "$ff" "${fargs[@]}")")
  done
  local q f
  q=$(echo "${qt[*]}" | median)
  f=$(echo "${ft[*]}" | median)
  printf '%-46s quor %6d ms  ffmpeg %6d ms  ratio %5.2f\n' "$label" "$q" "$f" \
    "$(awk -v q="$q" -v f="$f" 'BEGIN {print q / f}')"
}

# The output files of the last comparison, in megabytes, and their ratio.
files_size() {
  local q f
  q=$(du -sb "$work/q" | cut -f1)
  f=$(du -sb "$work/f" | cut -f1)
  printf '  %-44s quor %6.1f MB  ffmpeg %6.1f MB  ratio %5.2f\n' "files written" \
    "$(awk -v b="$q" 'BEGIN {print b / 1e6}')" "$(awk -v b="$f" 'BEGIN {print b / 1e6}')" \
    "$(awk -v q="$q" -v f="$f" 'BEGIN {print q / f}')"
}

echo "$frames frames of ${w}x${h}, $threads processors, median of $repeats interleaved runs"
for scene in flat realistic; do
  echo "$scene scene:"
  compare "engine, raw RGBA frames, high-quality Composite" engine_quor "$scene" -- \
    engine_ffmpeg "$scene"
  # The renders alone and the reading of the raw frames, as quor_raw_key
  # measures them: the medians over the runs.
  for part in "in the renders" reading; do
    printf '  %-44s %6.1f ms per frame\n' "engine, ${part#in the }" \
      "$(sed -n "s/.* \([0-9.]*\) ms per frame $part.*/\1/p" "$work/$scene.per-frame" |
        sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
  done
  # FFmpeg reading the same three raw streams and discarding them, per frame
  # (its whole process, start-up included).
  printf '  %-44s %6.1f ms per frame\n' "ffmpeg, reading the three raw layers" \
    "$(awk -v t="$(time_ms ffmpeg_read "$scene")" -v n="$frames" 'BEGIN {print t / n}')"
  compare "render PNG -> PNG, each program's defaults" cli_quor "$scene" -- cli_ffmpeg "$scene"
  files_size
  compare "render PNG -> PNG, both zlib 6 without filter" cli_quor "$scene" --png-level 6 \
    --png-filter none -- cli_ffmpeg "$scene" -compression_level 6 -pred none
  files_size
done
