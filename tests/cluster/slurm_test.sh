#!/usr/bin/env bash
# Runs scripts/cluster/slurm-array.sh on a one-node Slurm cluster started here (munge,
# slurmctld and slurmd from Debian's packages, configuration in a temporary folder, ports on
# loopback), as a 4-task array over 40 images in two folders of the same file names (an
# absolute list with --base), and checks the outputs equal a single-process --out-dir run
# byte for byte. Everything started is stopped at the end by its process id.
#   bash tests/cluster/slurm_test.sh path/to/tarnutil-cli
set -euo pipefail
cli=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/cluster/common.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: a one-node Slurm needs root here (slurmd starts jobs as their user)"
  exit 77
fi
for p in munged slurmctld slurmd sbatch; do
  command -v "$p" >/dev/null || { echo "FAIL: $p is missing (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/tarnutil-slurm.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free TCP port on loopback.
free_port() {
  python3 - 2>/dev/null <<'PY' || shuf -i 20000-40000 -n 1
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])
PY
}

# munge: a key and a socket of the test's own.
mkdir -p "$work/munge" && chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --foreground --force --key-file="$work/munge/munge.key" \
  --socket="$work/munge/munge.socket" --pid-file="$work/munge/munged.pid" \
  --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" \
  </dev/null >/dev/null 2>&1 &
pids+=($!)

# Slurm: one node of this machine's cores, reached on 127.0.0.1 only.
cores=$(nproc)
mkdir -p "$work/state" "$work/spool" "$work/log"
cat >"$work/slurm.conf" <<CONF
ClusterName=tarntest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
NodeName=tarnnode NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cores State=UNKNOWN
PartitionName=test Nodes=tarnnode Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
for _ in $(seq 50); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
slurmctld -D -i -f "$SLURM_CONF" </dev/null >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N tarnnode -f "$SLURM_CONF" </dev/null >"$work/log/slurmd.out" 2>&1 &
pids+=($!)

ready=
for _ in $(seq 60); do
  if sinfo -h -N -o '%t' 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then ready=1; break; fi
  sleep 0.5
done
if [ -z "$ready" ]; then
  echo "FAIL: the one-node cluster did not come up"
  tail -n 20 "$work"/log/*.log "$work"/log/*.out 2>/dev/null || true
  exit 1
fi

make_images "$cli" "$work"
mkdir -p "$work/out"
cd "$work"
TARNUTIL_CLI=$cli sbatch --wait --array=0-3 --output="$work/log/task-%a.log" \
  "$root/scripts/cluster/slurm-array.sh" "$work/list.txt" "$work/out" --base "$work/in" \
  "${cluster_ops[@]}" \
  >"$work/log/sbatch.out" 2>&1 || {
  echo "FAIL: the array job failed"
  cat "$work/log/sbatch.out" "$work"/log/task-*.log || true
  exit 1
}
tasks=$(ls "$work"/log/task-*.log | wc -l)
echo "array of $tasks tasks finished:"
grep -h "written" "$work"/log/task-*.log | sed 's/^/  /'
[ "$tasks" -eq 4 ] || { echo "FAIL: expected 4 task logs"; exit 1; }
same_as_reference "$work" "$work/out"
echo "PASS: Slurm job array"
