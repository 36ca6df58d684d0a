#!/usr/bin/env bash
# Sets up, builds everything and starts TarnUtil.exe under Wine on the user's display. With
# no display (a server, a fresh machine over ssh) it runs the batch command on the samples
# instead, says where the results are and how to see the window, and exits 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

cat <<TEXT

Built:
  build/bin/tarnutil-cli          the batch command (Linux)
  build/win/bin/tarnutil-cli.exe  the batch command (Windows)
  build/win/bin/TarnUtil.exe      the program (Windows; runs under Wine)
Try:
  build/bin/tarnutil-cli --help
  build/bin/tarnutil-cli --scale 0.5 --angle 30 samples/chart.bmp /tmp/chart-out.bmp
TEXT

if [ -z "${DISPLAY:-}" ]; then
  out=build/samples-out
  mkdir -p "$out"
  echo
  echo "No display (DISPLAY is not set), so the window is not started. The batch command"
  echo "turns the samples by 30 degrees at half size instead:"
  echo "  build/bin/tarnutil-cli --scale 0.5 --angle 30 --background 255,255,255 --time \\"
  echo "      --out-dir $out samples/*.bmp"
  build/bin/tarnutil-cli --scale 0.5 --angle 30 --background 255,255,255 --time \
    --out-dir "$out" samples/*.bmp
  cat <<TEXT

Results: $root/$out/ ($(cd "$out" && echo *.bmp))

To see the window:
  - on a desktop (a terminal with DISPLAY set):   bash scripts/run.sh
  - on this machine without a screen, through a virtual display and a VNC viewer
    (x11vnc from Debian: apt-get install x11vnc):
      Xvfb :1 -screen 0 1280x1024x24 & x11vnc -display :1 -localhost &
      DISPLAY=:1 bash scripts/run.sh
    then connect a VNC viewer to port 5900 over an ssh tunnel (ssh -L 5900:localhost:5900 ...).
TEXT
  exit 0
fi

source scripts/wine-env.sh
make_prefix  # the prefix with Wine's own fonts, which draw the title-bar buttons
echo "Starting TarnUtil.exe under Wine..."
exec wine build/win/bin/TarnUtil.exe
