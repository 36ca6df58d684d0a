#!/usr/bin/env bash
# The README's GNU parallel recipes on this machine, over the same 40 images as the Slurm
# test (two folders of the same file names): slices of a relative list handed to jobs on
# standard input with all cores busy, and the form for machines over ssh, against
# an ssh server that the script starts on loopback with keys of its own (as root; skipped
# otherwise) and stops at the end by its process id. Both must equal a single-process
# --out-dir run byte for byte.
#   bash tests/cluster/parallel_test.sh path/to/tarnutil-cli
set -euo pipefail
cli=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/cluster/common.sh"
command -v parallel >/dev/null || { echo "FAIL: parallel is missing (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d /tmp/tarnutil-parallel.XXXXXX)
chmod 755 "$work"
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
make_images "$cli" "$work"
cd "$work"
export HOME=$work  # parallel keeps its notes under $HOME/.parallel

# On one machine: the list made inside the tree, so that its relative paths keep their
# folders under the output folder; each job takes a slice of 7 lines on standard input.
mkdir -p local
(cd in && find . -name '*.bmp' | sort |
  parallel --will-cite --halt now,fail=1 --pipe -N 7 \
    "$cli" "${cluster_ops[@]}" --skip-existing --files-from - --out-dir ../local)
same_as_reference "$work" "$work/local"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the ssh recipe needs root here (an ssh server on loopback)"
  exit 77
fi
for p in /usr/sbin/sshd rsync; do
  command -v "$p" >/dev/null || { echo "FAIL: $p is missing (scripts/setup.sh installs it)"; exit 1; }
done
# An ssh server on a free loopback port that takes only the test's own key.
mkdir -p "$work/ssh" /run/sshd && chmod 700 "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
port=$(shuf -i 20000-40000 -n 1)
cat >"$work/ssh/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
CONF
/usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/ssh/sshd.log" &
sshd_pid=$!
ssh_cmd="ssh -p $port -i $work/ssh/client_key -o BatchMode=yes -o StrictHostKeyChecking=no \
-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
for _ in $(seq 50); do $ssh_cmd root@127.0.0.1 true 2>/dev/null && break; sleep 0.2; done

# Each input is sent to the host, processed there into small/ at its relative path, and the
# result brought back and removed there. The list holds paths relative to the folder it runs
# in (in/a/img00.bmp, in/b/img00.bmp, ...); on the "remote" host (this machine, by ssh) the
# files land under its home folder, $work/home, with their folders.
mkdir -p home remote
cp -r in remote/
sed "s|^$work/||" list.txt >remote/list.txt
(cd remote &&
  parallel --will-cite --halt now,fail=1 --ssh "$ssh_cmd" -S root@127.0.0.1 --wd "$work/home" \
    --transfer --return small/{} --cleanup \
    "mkdir -p small && printf '%s\n' {} | $cli ${cluster_ops[*]} --files-from - --out-dir small" \
    :::: list.txt)
same_as_reference "$work" "$work/remote/small/in"
logins=$(grep -c "Accepted publickey" "$work/ssh/sshd.log" || true)
[ "$logins" -gt 0 ] || { echo "FAIL: parallel never logged in over ssh"; exit 1; }
echo "$logins ssh logins"
echo "PASS: GNU parallel recipes (one machine, and over ssh)"
