#!/usr/bin/env bash
# Sourced by the cluster tests: 40 small, different images made from the samples by the
# batch command itself, in two folders that use the same file names (as two cameras do),
# their list, and the single-process run every engine must match.
#   make_images CLI DIR   writes DIR/in/{a,b}/img*.bmp, DIR/list.txt (absolute paths) and
#                         DIR/reference/{a,b}/img*.bmp
cluster_ops=(--scale 0.5 --angle 17 --shift 0.25,0.5 --background 20,40,60)

make_images() {
  local cli=$1 dir=$2 root i sample folder
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$dir/in/a" "$dir/in/b" "$dir/reference"
  local samples=("$root"/samples/*.bmp)
  for i in $(seq 0 39); do
    sample=${samples[$((i % ${#samples[@]}))]}
    folder=$([ "$i" -lt 20 ] && echo a || echo b)
    # Small and each one different: a tenth of the size at its own angle.
    "$cli" --scale 0.1 --angle $((i * 7)) "$sample" \
      "$dir/in/$folder/img$(printf %02d $((i % 20))).bmp"
  done
  find "$dir/in" -name '*.bmp' | sort >"$dir/list.txt"
  "$cli" "${cluster_ops[@]}" --files-from "$dir/list.txt" --base "$dir/in" \
    --out-dir "$dir/reference" 2>/dev/null
}

# Compares every reference file with the file at the same relative path in the given folder,
# which must hold nothing else.
same_as_reference() {
  local dir=$1 out=$2 f relative n=0
  while IFS= read -r f; do
    relative=${f#"$dir/reference/"}
    if ! cmp -s "$f" "$out/$relative"; then
      echo "FAIL: $out/$relative differs from the single-process result" >&2
      return 1
    fi
    n=$((n + 1))
  done < <(find "$dir/reference" -type f | sort)
  [ "$n" -eq 40 ] || { echo "FAIL: the reference holds $n files, not 40" >&2; return 1; }
  [ "$(find "$out" -type f | wc -l)" -eq "$n" ] || { echo "FAIL: $out holds other files" >&2; return 1; }
  echo "$n files in two folders of the same names equal the single-process run byte for byte"
}
