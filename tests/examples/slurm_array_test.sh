#!/bin/bash
# The Slurm example run for real: starts a one-node cluster on this host (munged,
# slurmctld and slurmd as root, everything they keep in a temporary folder),
# submits the array job with three tasks, and compares the pictures they wrote
# together with those of a single run, byte for byte. Stops the daemons it
# started. Where the cluster cannot come up it skips (exit 77), saying why.
#
# usage: slurm_array_test.sh FRAMESIFT_CLI SBATCH_SCRIPT VIDEO
set -euo pipefail
# The tasks run in a folder of their own: absolute paths.
cli=$(realpath "$1")
script=$(realpath "$2")
video=$(realpath "$3")
parts=3

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons are started as root here; run the test as root"
for p in munged mungekey slurmctld slurmd sbatch sinfo; do
  command -v "$p" >/dev/null ||
    skip "$p is missing (Debian packages: munge slurmctld slurmd slurm-client)"
done
help=$("$cli" extract --help)
case $help in *--part*) ;; *) skip "this framesift-cli has no --part" ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/framesift-slurm.XXXXXX")
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_daemons EXIT

# munged insists that every folder up to its socket can be entered by all, and
# that only its owner reads the key.
chmod 755 "$work"
mkdir -p "$work/run" "$work/key" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/key"
mungekey --create --keyfile="$work/key/munge.key" || skip "mungekey cannot make a key"
munged --foreground --socket="$work/run/munge.socket" --key-file="$work/key/munge.key" \
  --pid-file="$work/run/munged.pid" --seed-file="$work/key/munged.seed" \
  --log-file="$work/log/munged.log" 2>>"$work/log/munged.out" &
daemons+=($!)

# Two free ports for the controller and the node.
read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

host=$(hostname -s)
node=$(slurmd -C | head -n 1)  # NodeName=<host> CPUs=... RealMemory=...: this host as it is
case $node in NodeName=*) ;; *) skip "slurmd -C cannot describe this host: $node" ;; esac
export SLURM_CONF=$work/slurm.conf
cat > "$SLURM_CONF" <<CONF
ClusterName=framesifttest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/run/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

for i in $(seq 100); do [ -S "$work/run/munge.socket" ] && break; sleep 0.1; done
[ -S "$work/run/munge.socket" ] || skip "munged did not start: $(tail -n 3 "$work/log/munged.log" 2>/dev/null)"

slurmctld -D -i >>"$work/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D >>"$work/log/slurmd.out" 2>&1 &
daemons+=($!)

# Up when the node reports idle; a few seconds here.
up=
for i in $(seq 150); do
  if [ "$(sinfo -h -n "$host" -o '%T' 2>/dev/null)" = idle ]; then up=1; break; fi
  sleep 0.2
done
if [ -z "$up" ]; then
  skip "the one-node cluster did not come up within 30 s: $(tail -n 3 "$work"/log/slurm*.log "$work"/log/slurm*.out 2>/dev/null | tr '\n' ' ')"
fi
echo "cluster up: $node"

"$cli" extract "$video" -o "$work/single" -f png --quiet || fail "the single run failed"

mkdir -p "$work/shared"
submitted=$(date +%s)
if ! timeout 300 sbatch --wait --array="1-$parts" --chdir="$work" --output="$work/log/task-%a.out" \
  --export="ALL,FRAMESIFT_CLI=$cli" "$script" "$video" "$work/shared" -f png; then
  cat "$work"/log/task-*.out >&2 || true
  fail "the array job failed or did not end within 300 s"
fi
echo "array job of $parts tasks done in $(($(date +%s) - submitted)) s"
for k in $(seq "$parts"); do
  [ -f "$work/log/task-$k.out" ] || fail "task $k did not run"
done

count=$(find "$work/single" -type f | wc -l)
[ "$count" -gt 0 ] || fail "the single run wrote nothing"
# What differs, said in the log: a torn write shows as files of other sizes, a
# decoding that went another way as pictures of one size whose pixels differ in
# a few places.
explain() {
  diff -rq "$work/single" "$work/shared" | sed -n 's/^Files \(.*\) and \(.*\) differ$/\1 \2/p' |
    while read -r a b; do
      echo "$(basename "$a"): $(stat -c %s "$a") bytes in one run, $(stat -c %s "$b") from the tasks"
      # The system's python3, which has PIL where the first on PATH may not.
      /usr/bin/python3 - "$a" "$b" <<'PY' 2>/dev/null || true
import sys
from PIL import Image, ImageChops
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
if a.size != b.size:
    sys.exit(print(f"  sizes {a.size} and {b.size}"))
d = ImageChops.difference(a, b)
print(f"  pixels differing: {sum(1 for px in d.getdata() if px != (0, 0, 0))} of {a.size[0] * a.size[1]}, within {d.getbbox()}")
PY
    done
}
diff -r "$work/single" "$work/shared" || { explain; fail "the tasks together did not write what one run writes"; }
echo "$parts tasks wrote the same $count pictures as one run"

# A task run again on its own, as the README tells, after pictures of its share
# were lost: it writes them again, and the folder is once more one run's.
folder=$(find "$work/shared" -mindepth 1 -maxdepth 1 -type d)
lost=$(find "$folder" -type f | sort -V | sed -n "$((count / 2)),$((count / 2 + 4))p")
rm -f $lost
timeout 300 sbatch --wait --array=2 --chdir="$work" --output="$work/log/rerun-%a.out" \
  --export="ALL,PARTS=$parts,FRAMESIFT_CLI=$cli" "$script" "$video" "$work/shared" -f png ||
  { cat "$work"/log/rerun-*.out >&2 || true; fail "task 2 run again failed"; }
diff -r "$work/single" "$work/shared" || fail "task 2 run again did not restore its share"
echo "task 2 run again wrote the 5 pictures lost"
