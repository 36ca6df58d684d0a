#!/usr/bin/env bash
# Builds the libFuzzer targets of the image readers with clang (ASan + UBSan) into build/fuzz
# and runs them one after the other for SECONDS in all (default 60), split evenly: the BMP
# reader (fuzz/fuzz_bmp.cpp, seeded with fuzz/corpus and the BMP suite), the PNG, JPEG and
# TIFF readers (fuzz/fuzz_image.cpp, seeded with tests/data/formats and the files of
# fuzz/corpus-metadata), each with the file's metadata read, checked and written back too, the
# WebP and HEIF (AVIF and HEIC) readers (the same target, seeded with tests/data/webp-heif),
# and the metadata code on raw bytes (fuzz/fuzz_metadata.cpp: the EXIF walk and edits, profile
# checks, JPEG segments, a TIFF file's EXIF read and written; seeded with
# fuzz/corpus-metadata). FUZZ_TARGETS picks some of them (for example FUZZ_TARGETS="png tiff"). New inputs go to build/fuzz/corpus (BMP) and
# build/fuzz/corpus-NAME; a crash is written to build/fuzz/NAME-crash-* and fails the script.
# Extra arguments are passed to libFuzzer (for example -jobs=1 or -seed=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
read -r -a targets <<<"${FUZZ_TARGETS:-bmp png jpeg tiff webp heif metadata}"
each=$((seconds / ${#targets[@]}))
((each > 0)) || each=1

out=build/fuzz
mkdir -p "$out"
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -ITarnUtils)
# Parallel.cpp holds the stop request that a save in progress checks; it brings the row
# tables and the precision setting its workers use.
library=(TarnUtils/Bitmap.cpp TarnUtils/BmpCodec.cpp TarnUtils/FileAccess.cpp TarnUtils/Parallel.cpp
         TarnUtils/RowTables.cpp TarnUtils/NumericRules.cpp TarnUtils/ImageMetadata.cpp
         TarnUtils/TiffExif.cpp TarnUtils/MetadataBytes.cpp)
# The portable part of the image-file layer and its POSIX codecs, one file per format, and the
# layout conversion that saves and the older 8-bit RGB reads use.
formats=(TarnUtils/ImageFile.cpp TarnUtils/ImageFileCodecs.cpp TarnUtils/ImageFilePosix.cpp
         TarnUtils/ImageFilePng.cpp TarnUtils/ImageFileJpeg.cpp TarnUtils/ImageFileTiff.cpp
         TarnUtils/ImageFileWebp.cpp TarnUtils/ImageFileHeif.cpp TarnUtils/HeifGridCheck.cpp
         TarnUtils/LayoutConvert.cpp TarnUtils/PngEncodeParallel.cpp)

# Builds $1 from the given sources and flags when a source or header is newer than it.
build() {
  local binary=$1
  shift
  if [ ! -x "$binary" ] || [ -n "$(find fuzz/*.cpp TarnUtils/Bitmap.* TarnUtils/BmpCodec.* \
      TarnUtils/FileAccess.* TarnUtils/Parallel.* TarnUtils/RowTables.* \
      TarnUtils/NumericRules.* TarnUtils/ImageError.h TarnUtils/ImageFile* TarnUtils/ImageMetadata.* TarnUtils/LayoutConvert.* \
      TarnUtils/PngEncodeParallel.* TarnUtils/HeifGridCheck.* TarnUtils/TiffExif.* TarnUtils/TiffBytes.h \
      TarnUtils/MetadataBytes.* \
      -newer "$binary" 2>/dev/null)" ]; then
    echo "fuzz: building $binary"
    clang++ "${common[@]}" "$@" -o "$binary.new"
    mv "$binary.new" "$binary"
  fi
}

status=0
for target in "${targets[@]}"; do
  case $target in
    bmp)
      binary=$out/fuzz_bmp
      build "$binary" -DTARNUTIL_FUZZ_MAX_RLE_PIXELS="(std::uint64_t(4) << 20)" \
        fuzz/fuzz_bmp.cpp "${library[@]}"
      corpus=$out/corpus
      seeds=(fuzz/corpus)
      for d in g q b; do [ -d tests/data/bmpsuite/$d ] && seeds+=("tests/data/bmpsuite/$d"); done
      extra=(-dict=fuzz/bmp.dict -max_len=65536)
      ;;
    png | jpeg | tiff | webp | heif)
      binary=$out/fuzz_$target
      case $target in png) id=1 ;; jpeg) id=2 ;; tiff) id=3 ;; webp) id=4 ;; heif) id=5 ;; esac
      # Mutated PNG chunks keep their old checksums; the PNG target reads past them.
      crc=()
      [ "$target" = png ] && crc=(-DTARNUTIL_FUZZ_IGNORE_PNG_CRC)
      build "$binary" -DTARNUTIL_FUZZ_FORMAT=$id "${crc[@]}" \
        -DTARNUTIL_FUZZ_MAX_PIXELS="(1u << 20)" \
        fuzz/fuzz_image.cpp "${library[@]}" "${formats[@]}" -lpng -ljpeg -ltiff -lz \
        $(pkg-config --cflags --libs libwebp libwebpdemux libwebpmux libheif)
      corpus=$out/corpus-$target
      seeds=("$out/seeds-$target")
      rm -rf "${seeds[0]}"
      mkdir -p "${seeds[0]}"
      case $target in
        png) cp tests/data/formats/*.png fuzz/corpus-metadata/*.png "${seeds[0]}" ;;
        jpeg) cp tests/data/formats/*.jpg fuzz/corpus-metadata/*.jpg "${seeds[0]}" ;;
        tiff) cp tests/data/formats/*.tif "${seeds[0]}" ;;
        webp) cp tests/data/webp-heif/*.webp "${seeds[0]}" ;;
        heif) cp tests/data/webp-heif/*.avif tests/data/webp-heif/*.heic "${seeds[0]}" ;;
      esac
      extra=(-max_len=65536)
      ;;
    metadata)
      binary=$out/fuzz_metadata
      build "$binary" fuzz/fuzz_metadata.cpp "${library[@]}" TarnUtils/ImageFileCodecs.cpp
      corpus=$out/corpus-metadata
      seeds=(fuzz/corpus-metadata)
      extra=(-max_len=65536)
      ;;
    *)
      echo "fuzz: unknown target $target" >&2
      exit 2
      ;;
  esac
  mkdir -p "$corpus"
  log=$out/fuzz-$target.log
  echo "fuzz: $target for ${each}s (log $log)"
  run=0
  # libheif and dav1d leak a little on some broken AV1 streams: theirs, suppressed by name.
  lsan=${LSAN_OPTIONS:-}
  [ "$target" = heif ] && lsan=${LSAN_OPTIONS:-suppressions=$root/fuzz/heif.lsan.supp}
  LSAN_OPTIONS=$lsan ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$binary" -max_total_time="$each" -rss_limit_mb=2048 -timeout=10 "${extra[@]}" \
    -artifact_prefix="$out/$target-" -print_final_stats=1 "$@" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || run=$?

  # The last status line carries the figures: runs, coverage (cov), features (ft), corpus.
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  echo "fuzz: $target corpus $(ls "$corpus" | wc -l) files"
  if [ "$run" -ne 0 ]; then
    echo "fuzz: $target FAILED (status $run); the end of the log:" >&2
    tail -n 60 "$log" >&2
    status=$run
  fi
done
if [ "$status" -ne 0 ]; then exit "$status"; fi
echo "fuzz: no crash"
