#!/usr/bin/env bash
# Keying quality against exact truth: builds the plates (bench/quality/
# quality.cpp), keys each with quor (the bare command: settings chosen for
# the shot; and the preset of its backing) and with FFmpeg's keying graph
# (chromakey or colorkey, then despill, over the new background) swept over
# a fixed grid and scored with hindsight (its best whole-frame PSNR), and
# prints one table: PSNR in dB by region and the matte's SAD / MSE.
#   bash bench/quality/run.sh [BUILD_DIR] [fast|full] [PLATE]
# "fast" keys with quor only and checks each plate's floor (the regression
# run of the tests); it exits 1 when a plate falls below its floor. PLATE
# runs that plate alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/dev}" && pwd)
mode=${2:-full}
only=${3:-}
quor=$build/bin/quor
quality=$build/bin/quor_quality
for tool in "$quor" "$quality"; do
  [ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quor-quality-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$quality" plates samples/lemur/lemur_foreground.png samples/lemur/lemur_alpha.png "$work"

# The plates the automatic choice was tuned on; the others are held out.
tuned=" lemur_blue synth_blue synth_green "
# Floors of the bare command's whole-frame PSNR (dB), a little below what
# it gives, so that a change that spoils the choice fails.
declare -A floor=(
  [lemur_blue]=33.5 [lemur_green]=34.0 [lemur_blue_noisy]=32.0 [synth_blue]=26.0
  [synth_green]=28.0 [synth_blue_dark]=24.0 [synth_green_noisy]=26.0)

field() { sed -n "s/.* $1 \([-0-9.na]*\).*/\1/p" <<<" $2"; }

printf '%-18s %-5s %-14s %6s %6s %6s %6s %6s %6s %6s %7s %7s\n' plate set keyer whole no-s/l \
  edge inter. back. shadow light SAD MSE
failed=0
for plate in $("$quality" list); do
  [ -z "$only" ] || [ "$plate" = "$only" ] || continue
  dir=$work/$plate
  set=held; [[ $tuned == *" $plate "* ]] && set=tuned
  case $plate in *green*) backing=green colour=0x34AC46 ;; *) backing=blue colour=0x1E3EB6 ;; esac
  case $plate in synth_blue_dark) colour=0x162882 ;; esac
  rows=()
  run_quor() {   # label, extra options
    local label=$1; shift
    "$quor" render --fg "$dir/fg.png" --bg "$dir/bg.png" --out "$dir/$label.png" \
      --matte-out "$dir/$label.matte.png" "$@" >/dev/null 2>&1
    rows+=("$label|$("$quality" score "$dir" "$dir/$label.png" "$dir/$label.matte.png")")
  }
  run_quor quor
  if [ "$mode" = fast ]; then
    whole=$(field whole "${rows[0]#*|}")
    if awk -v w="$whole" -v f="${floor[$plate]}" 'BEGIN { exit !(w < f) }'; then
      echo "$plate: $whole dB, below its floor of ${floor[$plate]} dB" >&2
      failed=1
    fi
  else
    run_quor "quor-$backing" --preset "$backing"
    best="" bestWhole=0
    for key in chromakey colorkey; do
      for similarity in 0.06 0.1 0.15 0.2 0.28 0.4; do
        for blend in 0 0.04 0.12; do
          for despill in 0 1; do
            graph="[0:v]format=rgba,$key=$colour:$similarity:$blend"
            [ "$despill" != 0 ] && graph+=",despill=type=$backing:mix=$despill:expand=0"
            graph+=",split[k][m];[1:v][k]overlay=format=auto,format=rgb24[o];"
            graph+="[m]format=rgba,alphaextract,format=gray[a]"
            ffmpeg -v error -y -i "$dir/fg.png" -i "$dir/bg.png" -filter_complex "$graph" \
              -map '[o]' "$dir/ff.png" -map '[a]' "$dir/ff.matte.png"
            score=$("$quality" score "$dir" "$dir/ff.png" "$dir/ff.matte.png")
            whole=$(field whole "$score")
            if awk -v w="$whole" -v b="$bestWhole" 'BEGIN { exit !(w > b) }'; then
              bestWhole=$whole best="ffmpeg-$key|$score"
            fi
          done
        done
      done
    done
    rows+=("$best")
  fi
  for row in "${rows[@]}"; do
    label=${row%%|*} score=${row#*|}
    printf '%-18s %-5s %-14s' "$plate" "$set" "$label"
    for f in whole nosl edge interior backing shadow light sad mse; do
      printf ' %6s' "$(field $f "$score")"
    done
    printf '\n'
  done
done
exit $failed
