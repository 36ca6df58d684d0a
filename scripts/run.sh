#!/usr/bin/env bash
# Sets up, builds everything and starts TarnUtil.exe under Wine on the user's display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

cat <<TEXT

Built:
  build/bin/tarnutil-cli          the batch command (Linux)
  build/win/bin/tarnutil-cli.exe  the batch command (Windows)
Try:
  build/bin/tarnutil-cli --help
  build/bin/tarnutil-cli --scale 0.5 --angle 30 samples/chart.bmp /tmp/chart-out.bmp
TEXT

if [ -x build/win/bin/TarnUtil.exe ] || [ -f build/win/bin/TarnUtil.exe ]; then
  source scripts/wine-env.sh
  if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY to run the window (or use tarnutil-cli)." >&2
    exit 1
  fi
  echo "Starting TarnUtil.exe under Wine..."
  exec wine build/win/bin/TarnUtil.exe
fi
