#!/usr/bin/env bash
# A Slurm job array that runs tarnutil-cli over a list of images, one slice of the list per
# array task, into one shared output folder.
#
#   sbatch --array=0-7 scripts/cluster/slurm-array.sh LIST OUT_DIR [tarnutil-cli options...]
#
# LIST holds one input path per line, relative to the folder sbatch is run from or absolute;
# OUT_DIR must exist and be visible to every node. A relative path keeps its folders under
# OUT_DIR, and so does an absolute one below the folder that --base BASE names among the
# options (without --base it keeps only its file name), so that folders with files of the
# same names do not collide. Task i of n takes lines i+1, i+1+n, i+1+2n, ... so that every
# task gets a fair share. Each task runs the batch command with --skip-existing: submitting
# the same array again after a failure or a cancelled job does only what is missing (a
# cancelled task stops on Slurm's SIGTERM without leaving temporary files). TARNUTIL_CLI
# names the command (default: tarnutil-cli on PATH). With TARNUTIL_REPORT_DIR (a shared folder
# that exists), each task writes its --report there as tarnutil-JOB_TASK.jsonl, for example
# to be read together with jq once the array is done:
#
#   jq -r 'select(.status == "failed") | "\(.input): \(.message)"' "$TARNUTIL_REPORT_DIR"/*.jsonl
#
#   sbatch --array=0-7 scripts/cluster/slurm-array.sh /data/list.txt /data/small \
#       --base /data/photos --scale 0.5
#SBATCH --job-name=tarnutil
#SBATCH --output=tarnutil-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-N $0 LIST OUT_DIR [tarnutil-cli options...]" >&2
  exit 2
fi
list=$1
out=$2
shift 2
cli=${TARNUTIL_CLI:-tarnutil-cli}
task=${SLURM_ARRAY_TASK_ID:?run this script with sbatch --array}
first=${SLURM_ARRAY_TASK_MIN:-0}
count=${SLURM_ARRAY_TASK_COUNT:-1}
index=$((task - first))

report=()
if [ -n "${TARNUTIL_REPORT_DIR:-}" ]; then
  report=(--report "$TARNUTIL_REPORT_DIR/tarnutil-${SLURM_ARRAY_JOB_ID:-job}_$task.jsonl")
fi

# This task's slice of the list, handed over on standard input.
awk -v n="$count" -v i="$index" '(NR - 1) % n == i' "$list" |
  "$cli" --files-from - --skip-existing --out-dir "$out" "${report[@]}" "$@"
