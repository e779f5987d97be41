#!/usr/bin/env bash
# Scaling of the high-quality composite over worker slots against the
# machine's own scaling. For each slot count N the benchmark runs on the
# first N processors the process may use (taskset), so that the plug-in
# counts N processors, as it does on an N-processor machine; the machine's
# yardstick (quor_machine_scaling) runs N threads on the same processors.
# Counts and programs are interleaved round by round, and the medians of the
# rounds are printed with each speed-up over one slot.
#   bench/scaling.sh BUILD_DIR [ROUNDS] [COUNTS] [BENCHMARK]
#   e.g. bench/scaling.sh build/default 5 "1 2 4 8 15" View/Composite/1920/1080
set -euo pipefail
build=${1:?usage: scaling.sh BUILD_DIR [ROUNDS] [COUNTS] [BENCHMARK]}
rounds=${2:-5}
counts=${3:-"1 2 4 8 15"}
bench=${4:-View/Composite/1920/1080}
bin="$build/bin"
for tool in quor_bench quor_machine_scaling; do
  [ -x "$bin/$tool" ] || { echo "scaling: $bin/$tool is missing; build it first" >&2; exit 1; }
done
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
  for n in $counts; do
    if [ "$n" -gt "${#cpus[@]}" ]; then echo "scaling: only ${#cpus[@]} processors" >&2; exit 1; fi
    list=$(IFS=,; echo "${cpus[*]:0:$n}")
    taskset -c "$list" "$bin/quor_bench" --benchmark_filter="^$bench/real_time\$" --benchmark_format=csv \
      --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
      awk -F, '/_median"/ { print $3 }' >>"$work/engine.$n"
    taskset -c "$list" "$bin/quor_machine_scaling" --threads="$n" --reps=3 --work=100000 |
      awk '{ print $4 }' >>"$work/machine.$n"
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
one_engine=""
one_machine=""
printf '%6s %14s %8s %15s %8s %10s\n' slots "$bench ms" speed-up "machine loop ms" speed-up "of machine"
for n in $counts; do
  e=$(median "$work/engine.$n")
  m=$(median "$work/machine.$n")
  [ -n "$one_engine" ] || { one_engine=$e; one_machine=$m; }
  awk -v n="$n" -v e="$e" -v m="$m" -v e1="$one_engine" -v m1="$one_machine" 'BEGIN {
    printf "%6d %14.1f %8.2f %15.1f %8.2f %10.2f\n", n, e, e1 / e, m, m1 / m, (e1 / e) / (m1 / m) }'
done
