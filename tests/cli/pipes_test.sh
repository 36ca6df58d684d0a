#!/usr/bin/env bash
# tarnutil-cli between real pipes, as a shell user runs it: an image piped in and the result
# piped out equal the file-to-file run byte for byte in every format, a truncated stream
# fails and writes nothing, and a reader that closes early makes the run fail with status 1.
# Run for the Windows build under Wine, whose standard streams must be switched to binary.
# Usage: pipes_test.sh RUNNER CLI SOURCE.bmp   (RUNNER: the emulator, or "" for none)
set -uo pipefail
runner=$1 cli=$2 source=$3

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
run() {
  if [ -n "$runner" ]; then "$runner" "$cli" "$@"; else "$cli" "$@"; fi
}

for ext in bmp png tif jpg; do
  src=$dir/src.$ext
  run "$source" "$src" || fail "cannot write the $ext source"
  run --scale 0.5 --angle 10 "$src" "$dir/files.$ext" || fail "file to file ($ext)"
  run --scale 0.5 --angle 10 - - <"$src" >"$dir/piped.$ext" || fail "pipe to pipe ($ext)"
  cmp "$dir/files.$ext" "$dir/piped.$ext" || fail "the piped $ext result differs from the file's"
  cat "$src" | run --scale 0.5 --angle 10 --format "$ext" - - | cat >"$dir/cat.$ext"
  [ "${PIPESTATUS[1]}" -eq 0 ] || fail "through cat ($ext)"
  cmp "$dir/files.$ext" "$dir/cat.$ext" || fail "the $ext result through cat differs"
done

# A stream cut short is refused, and no output appears.
head -c 5000 "$dir/src.png" | run - "$dir/cut.png" 2>"$dir/cut.err"
status=${PIPESTATUS[1]}
[ "$status" -eq 1 ] || fail "a truncated stream gave status $status, not 1"
[ ! -e "$dir/cut.png" ] || fail "a truncated stream left an output"
[ -s "$dir/cut.err" ] || fail "a truncated stream was not reported"

# A reader that stops after 10 bytes: the writer fails with status 1 instead of hanging or
# claiming success (the image is far larger than a pipe's buffer).
run "$source" - | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "a closed reader gave status $status, not 1"

echo "PASS"
