#!/usr/bin/env bash
# Sets up, builds and runs every test: native tests, then the Windows build's tests
# under Wine on a virtual X display that this script starts and stops, then the release
# files made from both builds and tried as a user would, then the native tests under the
# sanitizers and the image readers' fuzzers for a minute in all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

echo "== native tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== Windows tests (Wine)"
source scripts/wine-env.sh
trap 'stop_wine; stop_virtual_display' EXIT
start_virtual_display
start_wine build/win/bin/tarnutil_desktop_keeper.exe
ctest --test-dir build/win --output-on-failure
stop_wine
stop_virtual_display

# The .deb, the Windows zip and the source archive from the builds above, each unpacked into
# an empty folder and used (the script starts its own display and wine server).
echo "== packages"
bash scripts/package.sh
bash tests/package/package_test.sh

# Built only now: compiling them beside the Wine tests starves the programs under test.
echo "== sanitizers"
bash scripts/sanitize.sh

echo "== fuzzing the image readers (60 s in all)"
bash scripts/fuzz.sh 60
