#!/usr/bin/env bash
# End to end through Debian's melt: a foreground and a background movie made
# from the sample frames with ffmpeg (FFV1 in Matroska, RGB, lossless), keyed
# by the transition frei0r.quor into a PNG sequence, compared byte for byte
# with quor render of the same frames and the same values.
#
# Colour: MLT hands a frei0r plug-in its frames as RGBA. The movies are
# stored as RGB (bgr0), so MLT's conversion to RGBA only reorders bytes and
# adds an opaque alpha, and the PNG consumer with pix_fmt=rgba writes the
# frei0r output's bytes as they are: no YUV step anywhere, so the frames are
# the same bytes as quor's. (A YUV movie would be converted to RGB by MLT
# before the plug-in sees it; the result would then match quor render of the
# converted frames, not of the original pictures.)
#
# The transition's a_track (the lower track) is its first input and becomes
# the background; b_track (the upper track) is the foreground. Swapping the
# two tracks must give other frames, which shows that the order is not an
# accident of symmetric inputs.
#   melt_test.sh <quor.so> <quor> <sample-dir> <work-dir>
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: melt_test.sh <quor.so> <quor> <sample-dir> <work-dir>" >&2
  exit 2
fi
mixer=$1; quor=$2; sample=$3; work=$4
for tool in melt ffmpeg cmp; do
  command -v "$tool" >/dev/null || { echo "melt_test: $tool is not installed" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work/melt" "$work/swapped" "$work/quor" "$work/auto" "$work/quorauto" \
  "$work/preset" "$work/quorpreset"
frames=5
chroma="86,112,200"

ffmpeg -nostdin -loglevel error -framerate 25 -i "$sample/fg.%04d.png" \
  -c:v ffv1 -pix_fmt bgr0 "$work/fg.mkv"
ffmpeg -nostdin -loglevel error -loop 1 -framerate 25 -i "$sample/bg.png" -frames:v "$frames" \
  -c:v ffv1 -pix_fmt bgr0 "$work/bg.mkv"

# A profile of the frames' own size and square pixels, so that MLT scales
# nothing.
read -r width height < <(ffprobe -v error -select_streams v:0 \
  -show_entries stream=width,height -of csv=p=0:s=x "$work/fg.mkv" | tr x ' ')
cat >"$work/profile" <<PROFILE
description=Quor test ${width}x${height}
frame_rate_num=25
frame_rate_den=1
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=709
PROFILE

# melt looks for frei0r plug-ins in FREI0R_PATH.
export FREI0R_PATH
FREI0R_PATH=$(dirname "$mixer")
key() {   # key <lower track> <upper track> <output dir> [values]
  local lower=$1 upper=$2 into=$3
  shift 3
  melt -quiet -profile "$work/profile" -track "$lower" -track "$upper" \
    -transition frei0r.quor in=0 out=$((frames - 1)) a_track=0 b_track=1 "$@" \
    -consumer "avformat:$into/%04d.png" vcodec=png pix_fmt=rgba >"$work/melt.log" 2>&1 ||
    { cat "$work/melt.log"; exit 1; }
}
given=("Preset=none" "Chroma Color=#$(printf '%02x%02x%02x' ${chroma//,/ })" "Separation Level=0.6")
key "$work/bg.mkv" "$work/fg.mkv" "$work/melt" "${given[@]}"
key "$work/fg.mkv" "$work/bg.mkv" "$work/swapped" "${given[@]}"
# No values: the automatic choice on the first frame, as quor render makes
# it on the shot's first frame.
key "$work/bg.mkv" "$work/fg.mkv" "$work/auto"
# A preset's values as quor preset --melt prints them, for hand tuning.
eval "set -- $("$quor" preset --preset blue --set "Separation Level=-5" --fg "$sample/fg.#.png" \
  --melt 2>/dev/null)"
key "$work/bg.mkv" "$work/fg.mkv" "$work/preset" "$@"

# "Separation Level" 0.6 of -50 … 50 is 10.
"$quor" render --fg "$sample/fg.#.png" --bg "$sample/bg.png" --preset none \
  --set "Chroma Color=$chroma" --set "Separation Level=10" --out "$work/quor/q.#.png" 2>/dev/null
"$quor" render --fg "$sample/fg.#.png" --bg "$sample/bg.png" --out "$work/quorauto/q.#.png" \
  2>/dev/null
"$quor" render --fg "$sample/fg.#.png" --bg "$sample/bg.png" --preset blue \
  --set "Separation Level=-5" --out "$work/quorpreset/q.#.png" 2>/dev/null

# Decoded pixels, compared as raw RGBA bytes (the PNG files' other chunks
# may differ).
raw() { ffmpeg -nostdin -loglevel error -y -i "$1" -f rawvideo -pix_fmt rgba "$2"; }
same() { raw "$1" "$work/a.rgba" && raw "$2" "$work/b.rgba" && cmp -s "$work/a.rgba" "$work/b.rgba"; }
failed=0
for i in $(seq 1 "$frames"); do
  n=$(printf '%04d' "$i")
  if [ ! -f "$work/melt/$n.png" ]; then
    echo "melt_test: melt wrote no frame $n" >&2
    failed=1
    continue
  fi
  if ! same "$work/melt/$n.png" "$work/quor/q.$n.png"; then
    echo "melt_test: frame $n differs from quor render" >&2
    failed=1
  fi
  if ! same "$work/auto/$n.png" "$work/quorauto/q.$n.png"; then
    echo "melt_test: frame $n with no values differs from quor render with none" >&2
    failed=1
  fi
  if ! same "$work/preset/$n.png" "$work/quorpreset/q.$n.png"; then
    echo "melt_test: frame $n with quor preset --melt's values differs from quor render" >&2
    failed=1
  fi
  if same "$work/swapped/$n.png" "$work/quor/q.$n.png"; then
    echo "melt_test: frame $n is the same with the tracks swapped" >&2
    failed=1
  fi
  if same "$work/melt/$n.png" "$sample/fg.$n.png"; then
    echo "melt_test: frame $n is the foreground unkeyed" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "melt_test: $frames frames keyed by melt equal quor render's: values given, none, and quor preset --melt's"
