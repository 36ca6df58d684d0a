#!/usr/bin/env bash
# Sets up, builds and runs every test: native tests, then the Windows build's tests
# under Wine on a virtual X display that this script starts and stops, then the native tests
# under the sanitizers and the BMP reader's fuzzer for a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

echo "== native tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The Windows tests mostly wait on the program under test: the sanitizer builds run meanwhile,
# at a lower priority, into a log that is shown if they fail.
mkdir -p build
setsid nice -n 10 bash scripts/sanitize.sh build >build/sanitize-build.log 2>&1 &
sanitize_build=$!

echo "== Windows tests (Wine)"
source scripts/wine-env.sh
trap 'kill -- -"$sanitize_build" 2>/dev/null || true; stop_wine; stop_virtual_display' EXIT
start_virtual_display
start_wine
ctest --test-dir build/win --output-on-failure
stop_wine
stop_virtual_display

echo "== sanitizers"
if ! wait "$sanitize_build"; then
  cat build/sanitize-build.log >&2
  echo "the sanitizer builds failed" >&2
  exit 1
fi
bash scripts/sanitize.sh run

echo "== fuzzing the BMP reader (60 s)"
bash scripts/fuzz.sh 60
