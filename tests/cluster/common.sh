#!/usr/bin/env bash
# Sourced by the cluster tests: 40 small, different images made from the samples by the
# batch command itself, their list, and the single-process run every engine must match.
#   make_images CLI DIR   writes DIR/in/*.bmp, DIR/list.txt and DIR/reference/*.bmp
cluster_ops=(--scale 0.5 --angle 17 --shift 0.25,0.5 --background 20,40,60)

make_images() {
  local cli=$1 dir=$2 root i sample
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$dir/in" "$dir/reference"
  local samples=("$root"/samples/*.bmp)
  for i in $(seq 0 39); do
    sample=${samples[$((i % ${#samples[@]}))]}
    # Small and each one different: a tenth of the size at its own angle.
    "$cli" --scale 0.1 --angle $((i * 7)) "$sample" "$dir/in/img$(printf %02d "$i").bmp"
  done
  ls "$dir"/in/*.bmp >"$dir/list.txt"
  "$cli" "${cluster_ops[@]}" --files-from "$dir/list.txt" --out-dir "$dir/reference" 2>/dev/null
}

# Compares every reference file with the file of the same name in the given folder.
same_as_reference() {
  local dir=$1 out=$2 f n=0
  for f in "$dir"/reference/*.bmp; do
    if ! cmp -s "$f" "$out/$(basename "$f")"; then
      echo "FAIL: $out/$(basename "$f") differs from the single-process result" >&2
      return 1
    fi
    n=$((n + 1))
  done
  [ "$(ls "$out" | wc -l)" -eq "$n" ] || { echo "FAIL: $out holds other files" >&2; return 1; }
  echo "$n files equal the single-process run byte for byte"
}
