#!/usr/bin/env bash
# A farm on one machine against one render: the realistic 1080p shot
# (quor_sample) in CHUNKS chunks, each chunk's task command from
# `quor farm chunks --threads T` (as `quor farm slurm --cpus-per-task T`
# runs them on a node without task binding) all started at once after the
# prime, against one `quor render` of the whole shot. Prints the median of
# REPEATS runs (default 3) of each and the ratio farm / one render.
#   bash bench/farm_one_node.sh [BUILD_DIR] [FRAMES] [CHUNKS] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/default}" && pwd)
frames=${2:-96}
chunks=${3:-4}
repeats=${4:-3}
quor=$build/bin/quor
sample_tool=$build/tools/sample/quor_sample
for tool in "$quor" "$sample_tool"; do
  [ -x "$tool" ] || { echo "no $tool: build first (cmake --build --preset default)" >&2; exit 1; }
done
threads=$(($(nproc) / chunks))
[ "$threads" -ge 1 ] || threads=1
work=$(mktemp -d "${TMPDIR:-/tmp}/quor-farm-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$sample_tool" "$work" 1920 1080 "$frames" >/dev/null
shot=(--fg "$work/fg.#.png" --bg "$work/bg.png" --key-in "$work/corner.png"
      --set "Chroma Color=29,53,160")

time_ms() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

one_render() {
  rm -rf "$work/one" && mkdir "$work/one"
  "$quor" render "${shot[@]}" --out "$work/one/o.#.png" 2>/dev/null
}
farm() {
  rm -rf "$work/farm" && mkdir "$work/farm"
  local lines
  lines=$("$quor" farm chunks "${shot[@]}" --out "$work/farm/o.#.png" \
    --sequence-data "$work/farm/shot.seq" --chunk $(((frames + chunks - 1) / chunks)) \
    --threads "$threads")
  # The prime first, then every chunk at once.
  eval "$(echo "$lines" | sed -n 's/^# first, once: //p')" >/dev/null 2>&1
  local pids=()
  while read -r _ _ command; do
    eval "$command" >/dev/null 2>&1 &
    pids+=($!)
  done < <(echo "$lines" | grep -v '^#')
  for pid in "${pids[@]}"; do wait "$pid"; done
}

one=() many=()
for ((r = 0; r < repeats; r++)); do
  one+=("$(time_ms one_render)")
  many+=("$(time_ms farm)")
done
o=$(echo "${one[*]}" | median)
f=$(echo "${many[*]}" | median)
for n in $(seq -f %04g 1 "$frames"); do
  cmp -s "$work/one/o.$n.png" "$work/farm/o.$n.png" || { echo "frame $n differs" >&2; exit 1; }
done
echo "$frames frames of 1920x1080 (realistic shot), $(nproc) processors, median of $repeats runs"
printf 'one quor render                      %6d ms\n' "$o"
printf '%d chunks side by side, --threads %d  %6d ms  ratio %5.2f\n' "$chunks" "$threads" "$f" \
  "$(awk -v f="$f" -v o="$o" 'BEGIN {print f / o}')"
