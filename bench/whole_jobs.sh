#!/usr/bin/env bash
# Whole jobs of tarnutil-cli as a process, in two parts (both by default):
#
# bmp: a 4000 x 3000 24-bit BMP beside `cp` of the same file, in the same run, with medians and
#   ratios: --scale 1 (a plain copy through load and save), --scale 0.5, --angle 30, and a
#   batch of 20 such files through --out-dir --scale 0.5 beside `cp` of the 20 files.
#   `cp` then `sync FILE` (the copy flushed to the disk, as every save of the command is) is
#   timed too.
# files: a 4000 x 3000 photo-like picture (smooth colours and noise, bench/compare_opencv.py's)
#   as JPEG and as PNG, scaled by 0.5 and rotated by 30 degrees, file in -> file out of the same
#   format, by tarnutil-cli beside libvips (`vips resize`, `vips rotate`), ImageMagick
#   (`convert -filter box -resize`, `-rotate`) and Python + OpenCV (bench/whole_jobs_opencv.py:
#   INTER_AREA, bilinear warpAffine); the interpreter's start with OpenCV loaded is timed on its
#   own. JPEG is written at quality 92 without chroma subsampling (TarnUtil's default) by all but
#   OpenCV, which cannot turn it off; PNG with each program's default settings. Prints medians,
#   ratios to libvips, and the sizes of the files written. Installs libvips-tools, imagemagick
#   and python3-opencv from Debian where missing (for this comparison only).
#
# formats: decoding and encoding the same 12 MP picture as WebP (lossy and lossless), AVIF and
#   HEIC (read only), beside libvips's `vips copy` of the same files when vips is installed;
#   --format-repeats runs (default 3; AVIF encoding takes long).
#
# The runs are interleaved, so that the machine's load falls on all of them alike.
#
# Usage: bench/whole_jobs.sh [--repeats N] [--format-repeats N] [--cli PATH] [--baseline PATH]
#                            [--dir DIR] [--part bmp|files|formats|all]
#   --cli       the command to time (default: build/bin/tarnutil-cli, built if missing)
#   --baseline  another build of the command, timed in the same run (for before/after)
#   --dir       where the files go (default: a new folder under $TMPDIR or /tmp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=7
format_repeats=3
cli="$root/build/bin/tarnutil-cli"
baseline=""
dir=""
part=all
while [ $# -gt 0 ]; do
  case "$1" in
    --repeats) repeats=$2; shift 2 ;;
    --format-repeats) format_repeats=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --part) part=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ! -x "$cli" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j 2 --target tarnutil-cli >/dev/null
fi
if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnutil-jobs.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
# Microseconds of wall-clock time that the command takes.
usec() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

declare -A times
record() { times[$1]="${times[$1]:-} $2"; }
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }


# ---- bmp: the BMP jobs beside cp ----
bmp_jobs() {
  mkdir -p "$dir/batch" "$dir/out-new" "$dir/out-base" "$dir/out-cp"

  # The input: the sunset sample scaled to 4000 x 3000, and 20 copies of it.
  "$cli" --scale 10 "$root/samples/sunset.bmp" "$dir/in.bmp"
  for i in $(seq 1 20); do cp "$dir/in.bmp" "$dir/batch/in$i.bmp"; done
  batch=("$dir"/batch/in*.bmp)

  jobs=("scale1:--scale 1" "scale05:--scale 0.5" "angle30:--angle 30")
  for ((r = 0; r < repeats; r++)); do
    record cp "$(usec cp "$dir/in.bmp" "$dir/cp.bmp")"
    record cpsync "$(usec sh -c "cp '$dir/in.bmp' '$dir/cp.bmp' && sync '$dir/cp.bmp'")"
    for job in "${jobs[@]}"; do
      name=${job%%:*}
      # shellcheck disable=SC2086
      record "new-$name" "$(usec "$cli" ${job#*:} "$dir/in.bmp" "$dir/out-new.bmp")"
      if [ -n "$baseline" ]; then
        # shellcheck disable=SC2086
        record "base-$name" "$(usec "$baseline" ${job#*:} "$dir/in.bmp" "$dir/out-base.bmp")"
      fi
    done
    record cp20 "$(usec cp "${batch[@]}" "$dir/out-cp/")"
    record cp20sync "$(usec sh -c 'cp "$@" "$0" && cd "$0" && sync ./*' "$dir/out-cp" "${batch[@]}")"
    record new-batch "$(usec "$cli" --scale 0.5 --out-dir "$dir/out-new" "${batch[@]}")"
    if [ -n "$baseline" ]; then
      record base-batch "$(usec "$baseline" --scale 0.5 --out-dir "$dir/out-base" "${batch[@]}")"
    fi
  done

  # Peak memory of the copy job, once.
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

  us() { awk -v u="$1" 'BEGIN {printf "%8.1f ms", u / 1000}'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%6.2f", a / b}'; }
  cp=$(median cp)
  cpsync=$(median cpsync)
  cp20=$(median cp20)
  cp20sync=$(median cp20sync)
  echo "Medians of $repeats interleaved runs, 4000 x 3000 24-bit BMP ($(stat -c %s "$dir/in.bmp") bytes)"
  echo "cp of the file:              $(us "$cp")"
  echo "cp, then sync of the copy:   $(us "$cpsync")"
  echo "cp of the 20 files:          $(us "$cp20")"
  echo "cp, then sync, of the 20:    $(us "$cp20sync")"
  printf '%-22s %12s %8s %10s' "job" "time" "x cp" "x cp+sync"
  [ -n "$baseline" ] && printf ' %12s %8s %9s' "baseline" "x cp" "speed-up"
  echo
  for job in "${jobs[@]}" "batch:"; do
    name=${job%%:*}
    label=${job#*:}
    ref=$cp
    refsync=$cpsync
    if [ "$name" = batch ]; then
      label="20 files --scale 0.5"
      ref=$cp20
      refsync=$cp20sync
    fi
    new=$(median "new-$name")
    printf '%-22s %12s %8s %10s' "$label" "$(us "$new")" "$(ratio "$new" "$ref")" "$(ratio "$new" "$refsync")"
    if [ -n "$baseline" ]; then
      base=$(median "base-$name")
      printf ' %12s %8s %9s' "$(us "$base")" "$(ratio "$base" "$ref")" "$(ratio "$base" "$new")"
    fi
    echo
  done
  echo "per file of the batch: $(us $(($(median new-batch) / 20)))$([ -n "$baseline" ] && echo ", baseline $(us $(($(median base-batch) / 20)))")"
  if [ -x /usr/bin/time ]; then
    echo "peak RSS of --scale 1: $(peak "$cli" --scale 1 "$dir/in.bmp" "$dir/out-new.bmp") KB$([ -n "$baseline" ] && echo ", baseline $(peak "$baseline" --scale 1 "$dir/in.bmp" "$dir/out-base.bmp") KB")"
  fi
}

# ---- files: PNG and JPEG whole jobs beside other programs ----
# The formats and jobs timed; a format needs a case in file_input and, where a program writes
# it with other settings than its default, in that program's run_* function.
file_formats=(jpg png)
file_jobs=("scale05:scale:0.5" "rotate30:rotate:30")
file_tools=(tarnutil vips magick opencv)

# Installs the Debian packages of the other programs where missing.
install_peers() {
  local missing=()
  command -v vips >/dev/null || missing+=(libvips-tools)
  command -v convert >/dev/null || missing+=(imagemagick)
  /usr/bin/python3 -c "import cv2, numpy" 2>/dev/null || missing+=(python3-opencv python3-numpy)
  ((${#missing[@]})) || return 0
  echo "Installing ${missing[*]} for the comparison..."
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null ||
    { "${sudo_cmd[@]}" apt-get update -q >/dev/null &&
      DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
        --no-install-recommends "${missing[@]}" >/dev/null; }
}

# The 4000 x 3000 photo-like picture of bench/compare_opencv.py as a binary PPM (what every
# program's input is made from).
make_photo() {
  /usr/bin/python3 - "$1" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from compare_opencv import HEIGHT, WIDTH, photo_image
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
    f.write(photo_image()[:, :, ::-1].tobytes())  # its blue, green, red as red, green, blue
PY
}

# The input file of FORMAT made from the PPM picture.
file_input() {
  local format=$1 ppm=$2 out=$3
  case "$format" in
    jpg) convert "$ppm" -quality 92 -sampling-factor 1x1 "$out" ;;
    png) convert "$ppm" "$out" ;;
    *) echo "no input for $format" >&2; return 1 ;;
  esac
}

# run_TOOL OPERATION VALUE IN OUT: one whole job of each program.
run_tarnutil() {
  local flag=--scale
  [ "$1" = rotate ] && flag=--angle
  "$cli" "$flag" "$2" "$3" "$4"
}
run_baseline() {
  local flag=--scale
  [ "$1" = rotate ] && flag=--angle
  "$baseline" "$flag" "$2" "$3" "$4"
}
run_vips() {
  local out=$4
  case "$out" in *.jpg) out="${out}[Q=92,subsample-mode=off]" ;; esac
  if [ "$1" = scale ]; then vips resize "$3" "$out" "$2"; else vips rotate "$3" "$out" "$2"; fi
}
run_magick() {
  local options=()
  case "$4" in *.jpg) options=(-quality 92 -sampling-factor 1x1) ;; esac
  if [ "$1" = scale ]; then
    convert "$3" -filter box -resize "$(awk -v f="$2" 'BEGIN {print f * 100}')%" "${options[@]}" "$4"
  else
    convert "$3" -rotate "$2" "${options[@]}" "$4"
  fi
}
run_opencv() { /usr/bin/python3 "$root/bench/whole_jobs_opencv.py" "$@"; }

file_jobs() {
  install_peers
  local tools=("${file_tools[@]}")
  [ -n "$baseline" ] && tools=(tarnutil baseline "${file_tools[@]:1}")
  mkdir -p "$dir/files"
  # The inputs (kept in a --dir given from an earlier run).
  [ -s "$dir/files/photo.ppm" ] || make_photo "$dir/files/photo.ppm"
  local format job tool name op value in
  for format in "${file_formats[@]}"; do
    [ -s "$dir/files/in.$format" ] || file_input "$format" "$dir/files/photo.ppm" "$dir/files/in.$format"
  done
  for ((r = 0; r < repeats; r++)); do
    record opencv-start "$(usec run_opencv start)"
    for format in "${file_formats[@]}"; do
      in="$dir/files/in.$format"
      for job in "${file_jobs[@]}"; do
        IFS=: read -r name op value <<<"$job"
        for tool in "${tools[@]}"; do
          record "$tool-$format-$name" \
            "$(usec "run_$tool" "$op" "$value" "$in" "$dir/files/$tool-$name.$format")"
        done
      done
    done
  done

  us() { awk -v u="$1" 'BEGIN {printf "%.0f", u / 1000}'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  local start
  start=$(median opencv-start)
  echo "Medians of $repeats interleaved runs in ms, 4000 x 3000 photo-like picture, file in -> file out;"
  echo "X/vips: the time over libvips's; OpenCV's times include the interpreter's start with OpenCV"
  echo "loaded ($(us "$start") ms), 'opencv-start' is OpenCV's time less it. $(nproc) cores; $(uptime | sed 's/.*load/load/')"
  printf '%-16s' "job"
  for tool in "${tools[@]}"; do printf ' %9s' "$tool"; done
  printf ' %12s' "opencv-start"
  for tool in "${tools[@]}" opencv-start; do [ "$tool" = vips ] || printf ' %14s' "$tool/vips"; done
  echo
  for format in "${file_formats[@]}"; do
    for job in "${file_jobs[@]}"; do
      IFS=: read -r name op value <<<"$job"
      local vips opencv
      vips=$(median "vips-$format-$name")
      opencv=$(median "opencv-$format-$name")
      printf '%-16s' "$format $op $value"
      for tool in "${tools[@]}"; do printf ' %9s' "$(us "$(median "$tool-$format-$name")")"; done
      printf ' %12s' "$(us $((opencv - start)))"
      for tool in "${tools[@]}"; do
        [ "$tool" = vips ] || printf ' %14s' "$(ratio "$(median "$tool-$format-$name")" "$vips")"
      done
      printf ' %14s\n' "$(ratio $((opencv - start)) "$vips")"
    done
  done
  echo "Sizes of the files written, bytes (inputs: $(for f in "${file_formats[@]}"; do printf '%s %s ' "$f" "$(stat -c %s "$dir/files/in.$f")"; done))"
  for format in "${file_formats[@]}"; do
    for job in "${file_jobs[@]}"; do
      name=${job%%:*}
      printf '%-16s' "$format $name"
      for tool in "${tools[@]}"; do printf ' %s=%s' "$tool" "$(stat -c %s "$dir/files/$tool-$name.$format")"; done
      echo
    done
  done
}

# --- WebP, AVIF and HEIC -------------------------------------------------------------------
# Decoding: the file read and written as BMP (`--scale 1 in.X out.bmp`), beside the BMP copy
# `--scale 1 in.bmp out.bmp`, whose difference is the decoding. Encoding: the BMP read and
# written as X, lossy at the default quality (92) or lossless. libvips: `vips copy` from the
# file to its own format (decoding), and from its own format to the file (encoding). The
# HEIC input is made by heif-enc (the program writes no HEIC).
formats_jobs() {
  local n=$1 f out
  ((n > 0)) || return 0
  us() { awk -v u="$1" 'BEGIN {printf "%8.1f ms", u / 1000}'; }
  local vips=""
  command -v vips >/dev/null && vips=vips
  # libvips's warnings (an nclx colour profile it ignores) would mix into the table.
  export VIPS_WARNING=1
  [ -f "$dir/in.bmp" ] || "$cli" --scale 10 "$root/samples/sunset.bmp" "$dir/in.bmp"
  "$cli" --scale 1 "$dir/in.bmp" "$dir/in.png"
  "$cli" --scale 1 "$dir/in.bmp" "$dir/in.webp"
  "$cli" --lossless "$dir/in.bmp" "$dir/in-lossless.webp"
  "$cli" --scale 1 "$dir/in.bmp" "$dir/in.avif"
  local kinds=(webp lossless.webp avif)
  if command -v heif-enc >/dev/null; then
    heif-enc -q 92 "$dir/in.png" -o "$dir/in.heic" >/dev/null
    kinds+=(heic)
  fi
  [ -n "$vips" ] && vips copy "$dir/in.png" "$dir/in.v"
  declare -A ft
  frecord() { ft[$1]="${ft[$1]:-} $2"; }
  fmedian() { tr ' ' '\n' <<<"${ft[$1]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  for ((r = 0; r < n; r++)); do
    frecord bmp "$(usec "$cli" --scale 1 "$dir/in.bmp" "$dir/out.bmp")"
    for f in "${kinds[@]}"; do
      local file=$dir/in.$f
      [ "$f" = lossless.webp ] && file=$dir/in-lossless.webp
      frecord "dec-$f" "$(usec "$cli" --scale 1 "$file" "$dir/out.bmp")"
      [ -n "$vips" ] && frecord "vdec-$f" "$(usec vips copy "$file" "$dir/out.v")"
      [ "$f" = heic ] && continue
      case $f in
        lossless.webp) frecord "enc-$f" "$(usec "$cli" --lossless "$dir/in.bmp" "$dir/out.webp")"
          [ -n "$vips" ] && frecord "venc-$f" "$(usec vips copy "$dir/in.v" "$dir/out.webp[lossless]")" ;;
        *) frecord "enc-$f" "$(usec "$cli" --scale 1 "$dir/in.bmp" "$dir/out.$f")"
          [ -n "$vips" ] && frecord "venc-$f" "$(usec vips copy "$dir/in.v" "$dir/out.$f[Q=92]")" ;;
      esac
    done
  done
  echo
  echo "WebP, AVIF, HEIC: medians of $n runs, the same 4000 x 3000 picture"
  printf '%-16s %10s %12s %12s %12s %12s\n' format bytes decode "vips decode" encode "vips encode"
  printf '%-16s %10s %12s\n' "bmp (copy)" "$(stat -c %s "$dir/in.bmp")" "$(us "$(fmedian bmp)")"
  for f in "${kinds[@]}"; do
    local file=$dir/in.$f
    [ "$f" = lossless.webp ] && file=$dir/in-lossless.webp
    printf '%-16s %10s %12s %12s %12s %12s\n' "$f" "$(stat -c %s "$file")" \
      "$(us "$(fmedian "dec-$f")")" \
      "$([ -n "$vips" ] && us "$(fmedian "vdec-$f")" || echo -)" \
      "$([ "$f" != heic ] && us "$(fmedian "enc-$f")" || echo -)" \
      "$([ -n "$vips" ] && [ "$f" != heic ] && us "$(fmedian "venc-$f")" || echo -)"
  done
}

case "$part" in
  bmp) bmp_jobs ;;
  files) file_jobs ;;
  formats) formats_jobs "$format_repeats" ;;
  all) bmp_jobs && echo && file_jobs && formats_jobs "$format_repeats" ;;
  *) echo "--part is bmp, files, formats or all, not $part" >&2; exit 2 ;;
esac
