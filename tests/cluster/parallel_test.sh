#!/usr/bin/env bash
# The README's GNU parallel recipe on this machine, over the same 40 images as the Slurm
# test: one file per job, all cores busy. The results must equal a single-process
# --out-dir run byte for byte.
#   bash tests/cluster/parallel_test.sh path/to/tarnutil-cli
set -euo pipefail
cli=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/cluster/common.sh"
command -v parallel >/dev/null || { echo "FAIL: parallel is missing (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d /tmp/tarnutil-parallel.XXXXXX)
trap 'rm -rf "$work"' EXIT
make_images "$cli" "$work"
cd "$work"
export HOME=$work  # parallel keeps its notes under $HOME/.parallel

# On one machine.
mkdir -p local
parallel --will-cite --halt now,fail=1 "$cli" "${cluster_ops[@]}" --skip-existing {} local/{/} \
  :::: list.txt
same_as_reference "$work" "$work/local"

echo "PASS: GNU parallel recipe"
