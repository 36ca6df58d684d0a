#!/usr/bin/env bash
# Times TarnUtil's scale and shift beside OpenCV's on the same 4000 x 3000 image, in one run,
# on one thread and on all cores, and prints the ratios.
#   bash bench/compare_opencv.sh [--repeats N]
# Installs Debian's python3-opencv when it is missing (for this comparison only) and builds
# the timing program (bench/time_ops.cpp) in build/.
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
nice -n 10 cmake --build build -j2 --target tarnutil_time_ops >/dev/null

exec "$PYTHON" bench/compare_opencv.py build/bin/tarnutil_time_ops "$@"
