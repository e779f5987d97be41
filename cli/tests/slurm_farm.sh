#!/usr/bin/env bash
# quor farm slurm against a real one-node Slurm cluster started here: munged,
# slurmctld and slurmd with their state, sockets and logs in a temporary
# directory, stopped by their process ids at the end. A 12-frame shot goes
# through the farm in chunks of 4 and every frame is compared with one
# quor render of the whole shot; then a run whose one array task is
# cancelled mid-chunk is completed by submitting again; a task that fails
# on a broken input is not requeued; an array larger than the cluster
# takes is refused before anything is submitted.
#   bash cli/tests/slurm_farm.sh [BUILD_DIR]      (default build/default)
# Prints "SKIP: ..." and exits 0 when Slurm cannot run on this machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
quor="$build/bin/quor"
[ -x "$quor" ] || { echo "no $quor; build first" >&2; exit 1; }

skip() { echo "SKIP: slurm farm test: $*"; exit 0; }
for tool in munged slurmctld slurmd sbatch squeue scancel sinfo ffmpeg; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (slurm-wlm, munge, ffmpeg)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-slurm-XXXXXX")
chmod 755 "$work"
pids=()
stop() {
  for pidfile in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/sock/munged.pid"; do
    [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  sleep 1
  rm -rf "$work"
}
trap stop EXIT

# Bounded waits: wait_for SECONDS COMMAND...
wait_for() {
  local limit=$1; shift
  for ((t = 0; t < limit * 5; t++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

# --- the cluster ---
mkdir -p "$work/key" "$work/sock" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/key"
chmod 755 "$work/sock"
dd if=/dev/urandom of="$work/key/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/key/munge.key"
munged --key-file="$work/key/munge.key" --socket="$work/sock/munge.sock" \
  --pid-file="$work/sock/munged.pid" --seed-file="$work/key/seed" \
  --log-file="$work/log/munged.log" --force ||
  skip "munged does not start: $(tail -n 3 "$work/log/munged.log" 2>/dev/null)"

host=$(hostname -s)
cpus=$(nproc)
port=$((20000 + RANDOM % 20000))
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=quortest
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$work/sock/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
# quor exits 75 when a frame fails for the disk's or the system's reasons:
# such a task is queued again and resumes. A wrong input (status 1) or a
# wrong option (2) is never requeued.
RequeueExit=75
# Small, so that a shot cut too fine is refused before anything is submitted.
MaxArraySize=8
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=quor Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -f "$SLURM_CONF" || skip "slurmctld does not start: $(tail -n 3 "$work/log/slurmctld.log" 2>/dev/null)"
slurmd -f "$SLURM_CONF" || skip "slurmd does not start: $(tail -n 3 "$work/log/slurmd.log" 2>/dev/null)"
node_idle() { [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; }
wait_for 30 node_idle ||
  skip "the node did not come up: $(sinfo 2>&1 | tail -n 2); $(tail -n 3 "$work/log/slurmctld.log")"
echo "slurm: one node $host with $cpus CPUs, partition quor"


# --- the shot: a subject on a blue backing whose brightness changes per frame ---
shot="$work/shot in 'q' \"x\""
mkdir -p "$shot"
ffmpeg -v error -f lavfi -i "color=c=0x3048C0:s=960x540:r=24,drawbox=x=320:y=120:w=280:h=420:color=0xC07850:t=fill,hue=b='0.6*sin(n)'" \
  -frames:v 12 -start_number 1 "$shot/fg.%04d.png"
ffmpeg -v error -f lavfi -i "testsrc2=s=960x540" -frames:v 1 "$shot/bg.png"
shot_args=(--fg "$shot/fg.#.png" --bg "$shot/bg.png" --set "Chroma Color=48,72,192")

"$quor" render "${shot_args[@]}" --out "$shot/whole.#.png" >/dev/null
echo "reference: one quor render of 12 frames"

array_id() { sed -n 's/^render job array \([0-9]*\):.*/\1/p'; }
jobs_done() { [ -z "$(squeue -h 2>/dev/null)" ]; }
compare() {   # compare OUTDIR: every frame the same bytes as the single run
  local bad=0
  for n in $(seq -f %04g 1 12); do
    cmp -s "$1/c.$n.png" "$shot/whole.$n.png" || { echo "frame $n differs or is missing"; bad=1; }
  done
  return $bad
}

# --- run 1: the whole shot through the farm ---
out1="$shot/farm1 \$(touch pwned) \`touch pwned\`"
mkdir -p "$out1"
submitted=$("$quor" farm slurm "${shot_args[@]}" --out "$out1/c.#.png" \
  --sequence-data "$out1/shot.seq" --chunk 4 --cpus-per-task 2)
echo "$submitted"
wait_for 240 jobs_done || { squeue; echo "FAIL: run 1 did not finish in 240 s"; exit 1; }
compare "$out1" || { tail -n 20 "$out1"/quor-*.log; echo "FAIL: run 1"; exit 1; }
"$quor" farm status "${shot_args[@]}" --out "$out1/c.#.png" >/dev/null ||
  { echo "FAIL: farm status after run 1"; exit 1; }
echo "run 1: 3 tasks, every frame the same bytes as the single render"

# --- run 2: one task cancelled mid-chunk, then submitted again ---
out2="$shot/farm2 \$(touch pwned)"
mkdir -p "$out2"
# One CPU per task, so that the task is still at work when the cancel comes.
submitted=$("$quor" farm slurm "${shot_args[@]}" --out "$out2/c.#.png" \
  --sequence-data "$out2/shot.seq" --chunk 4 --cpus-per-task 1)
array=$(echo "$submitted" | array_id)
[ -n "$array" ] || { echo "FAIL: no job array in: $submitted"; exit 1; }
chunk_started() { [ -e "$out2/c.0005.png" ]; }
if wait_for 120 chunk_started; then
  scancel "${array}_1"
else
  echo "FAIL: task 1 did not start in 120 s"; exit 1
fi
wait_for 240 jobs_done || { squeue; echo "FAIL: run 2 did not finish in 240 s"; exit 1; }
status=$("$quor" farm status "${shot_args[@]}" --out "$out2/c.#.png" || true)
echo "after scancel ${array}_1: $(echo "$status" | tr '\n' ' ')"
if echo "$status" | grep -q "missing: "; then
  resubmitted=$("$quor" farm slurm "${shot_args[@]}" --out "$out2/c.#.png" \
    --sequence-data "$out2/shot.seq" --chunk 4 --cpus-per-task 2)
  echo "$resubmitted"
  echo "$resubmitted" | grep -q "no prime job" || { echo "FAIL: primed again"; exit 1; }
  wait_for 240 jobs_done || { squeue; echo "FAIL: the re-submission did not finish"; exit 1; }
else
  echo "note: task 1 had finished its chunk before the cancel reached it"
fi
compare "$out2" || { echo "FAIL: run 2"; exit 1; }
for place in "$work" "$shot" "$out1" "$out2" "$PWD"; do
  [ ! -e "$place/pwned" ] || { echo "FAIL: a file name ran as a command"; exit 1; }
done
echo "run 2: re-submitted after the cancel, every frame the same bytes as the single render"

# --- run 3: a frame broken after the submission fails its task for good ---
out3="$shot/farm3"
mkdir -p "$out3"
cp "$shot/fg.0010.png" "$work/fg.0010.png"
submitted=$("$quor" farm slurm "${shot_args[@]}" --out "$out3/c.#.png" \
  --sequence-data "$out3/shot.seq" --chunk 4 --cpus-per-task 2)
echo "not an image" > "$shot/fg.0010.png"
# Requeued, the task would fail again and again and the queue never empty.
wait_for 120 jobs_done || { squeue; echo "FAIL: run 3: a failed task is still queued"; exit 1; }
status=$("$quor" farm status "${shot_args[@]}" --out "$out3/c.#.png" || true)
echo "$status" | grep -q "missing: 9-12" || { echo "FAIL: run 3: $status"; exit 1; }
grep -q "fg.0010.png" "$out3"/quor-render-*_2.log ||
  { tail -n 5 "$out3"/quor-render-*.log; echo "FAIL: run 3: the task's log names no file"; exit 1; }
cp "$work/fg.0010.png" "$shot/fg.0010.png"
echo "run 3: the task of a broken frame failed once, not requeued ($(echo "$status" | tail -n 1))"

# --- run 4: an array beyond MaxArraySize is refused, nothing submitted ---
out4="$shot/farm4"
mkdir -p "$out4"
if "$quor" farm slurm "${shot_args[@]}" --out "$out4/c.#.png" --sequence-data "$out4/shot.seq" \
     --chunk 1 > "$work/run4.out" 2>&1; then
  cat "$work/run4.out"; echo "FAIL: run 4: a 12-task array was submitted"; exit 1
fi
grep -q "MaxArraySize" "$work/run4.out" || { cat "$work/run4.out"; echo "FAIL: run 4"; exit 1; }
[ -z "$(squeue -h)" ] && [ ! -e "$out4/shot.seq" ] || { squeue; echo "FAIL: run 4 submitted"; exit 1; }
echo "run 4: a 12-task array refused before anything was submitted"
echo "slurm farm test passed"
