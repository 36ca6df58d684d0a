#!/usr/bin/env bash
# Builds the BMP reader's libFuzzer target with clang (ASan + UBSan) into build/fuzz and
# runs it for SECONDS (default 60), seeded with fuzz/corpus and the BMP suite. New inputs
# go to build/fuzz/corpus; a crash is written to build/fuzz/crash-* and fails the script.
# Extra arguments are passed to libFuzzer (for example -jobs=1 or -seed=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true

out=build/fuzz
mkdir -p "$out/corpus"
binary=$out/fuzz_bmp
sources=(fuzz/fuzz_bmp.cpp TarnUtils/Bitmap.cpp TarnUtils/BmpCodec.cpp TarnUtils/BmpFiles.cpp)
# Rebuild only when a source or header changed.
if [ ! -x "$binary" ] || [ -n "$(find fuzz/fuzz_bmp.cpp TarnUtils/Bitmap.* TarnUtils/BmpCodec.* \
    TarnUtils/BmpFiles.* -newer "$binary" 2>/dev/null)" ]; then
  echo "fuzz: building $binary"
  clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -DTARNUTIL_FUZZ_MAX_RLE_PIXELS="(std::uint64_t(4) << 20)" \
    -ITarnUtils "${sources[@]}" -o "$binary.new"
  mv "$binary.new" "$binary"
fi

seeds=(fuzz/corpus)
suite=$root/tests/data/bmpsuite
for d in g q b; do [ -d "$suite/$d" ] && seeds+=("$suite/$d"); done

log=$out/fuzz.log
echo "fuzz: running for ${seconds}s (log $log)"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -dict=fuzz/bmp.dict -artifact_prefix="$out/" -print_final_stats=1 "$@" \
  "$out/corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?

# The last status line carries the figures: runs, coverage (cov), features (ft), corpus.
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
echo "fuzz: corpus $(ls "$out/corpus" | wc -l) files"
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED (status $status); the end of the log:" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
echo "fuzz: no crash"
