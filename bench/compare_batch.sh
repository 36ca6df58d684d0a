#!/usr/bin/env bash
# Many small files: 200 images of 640 x 480 halved by tarnutil-cli --out-dir (default --jobs,
# and --jobs 1) and by ImageMagick's mogrify with a box filter on a copy of the same folder,
# in one run, each timed REPEAT times; prints the median time per image and the ratios.
#   bash bench/compare_batch.sh [BUILD_DIR] [REPEAT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
repeat=${2:-5}
cli=$build/bin/tarnutil-cli
[ -x "$cli" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
command -v mogrify >/dev/null || { echo "mogrify is missing: bash scripts/setup.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# One noise picture, and 200 different images from it by whole-pixel shifts (each a copy
# with a background band, so that no two files are the same).
convert -size 640x480 xc: +noise Random -depth 8 "BMP3:$work/base.bmp"
for i in $(seq 0 199); do
  "$cli" --shift "$((i % 20)),$((i / 20))" "$work/base.bmp" "$work/in/img$(printf %03d "$i").bmp"
done
n=$(ls "$work/in" | wc -l)

# Seconds for one run of a command, after emptying its output folder.
seconds() {
  local out=$1
  shift
  rm -rf "$out" && mkdir -p "$out"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A runs
for _ in $(seq "$repeat"); do
  runs[jobs]+="$(seconds "$work/out-jobs" "$cli" --scale 0.5 --out-dir "$work/out-jobs" "$work"/in/*.bmp) "
  runs[one]+="$(seconds "$work/out-one" "$cli" --scale 0.5 --jobs 1 --out-dir "$work/out-one" "$work"/in/*.bmp) "
  rm -rf "$work/copy" && cp -r "$work/in" "$work/copy"
  runs[mogrify]+="$(seconds "$work/out-mogrify" mogrify -path "$work/out-mogrify" -filter box -resize 50% "$work"/copy/*.bmp) "
done

ms_per_image() { echo "${runs[$1]}" | tr ' ' '\n' | grep . | median | awk -v n="$n" '{printf "%.3f", $1 * 1000 / n}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
jobs=$(ms_per_image jobs)
one=$(ms_per_image one)
mog=$(ms_per_image mogrify)
echo "$n images of 640 x 480, --scale 0.5, median of $repeat runs, $(nproc) cores"
printf '%-44s %10s %14s\n' "command" "ms/image" "mogrify / this"
printf '%-44s %10s %14s\n' "tarnutil-cli --out-dir (default --jobs)" "$jobs" "$(ratio "$mog" "$jobs")"
printf '%-44s %10s %14s\n' "tarnutil-cli --out-dir --jobs 1" "$one" "$(ratio "$mog" "$one")"
printf '%-44s %10s %14s\n' "mogrify -filter box -resize 50%" "$mog" "1.00"
