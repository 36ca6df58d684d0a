#!/usr/bin/env bash
# Times TarnUtil's operations on grey, RGBA and 16-bit images beside OpenCV's on the same
# arrays, in one run, and prints the ratios (bench/compare_layouts.py says what is timed).
#   bash bench/compare_layouts.sh [--repeats N] [--jobs "scale 0.5; rotate 30"]
# Installs Debian's python3-opencv when it is missing (for this comparison only) and builds the
# Python module in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=/usr/bin/python3
if ! "$PYTHON" -c "import cv2, numpy" 2>/dev/null; then
  echo "Installing python3-opencv for the comparison..."
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y python3-opencv >/dev/null || { apt-get update >/dev/null && apt-get install -y python3-opencv >/dev/null; }
  else
    sudo apt-get install -y python3-opencv >/dev/null
  fi
fi

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 10 cmake --build build -j2 --target tarnutil_python tarnutil_time_ops >/dev/null

PYTHONPATH="$PWD/build/python${PYTHONPATH:+:$PYTHONPATH}" exec "$PYTHON" bench/compare_layouts.py "$@"
