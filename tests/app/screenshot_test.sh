#!/usr/bin/env bash
# Starts TarnUtil.exe as its own process on the virtual display, opens a sample through the
# Open dialog with real X input (click on Open, type the name, Enter), takes a screenshot
# and checks it: the window title, the picture pixel for pixel at client (138, 5), cleared
# space around it, the buttons at their places and the title-bar buttons' glyphs.
# Usage: screenshot_test.sh TarnUtil.exe window_probe.exe sample.bmp screenshot.png
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2 sample=$3 out=$4

source "$(dirname "$0")/program_session.sh"
require_tools import convert compare xwininfo

start_program
open_through_dialog "$sample"

sample_path=$(windows_path "$sample")
expected_title=" TarnUtil: $sample_path  [400x300]"
# Either the loaded image's title or an error box.
outcome=$(wait_window '^( TarnUtil: .*|Error)$') || fail "neither the image nor an error box appeared"
[ "$(xdotool getwindowname "$outcome")" = "Error" ] && fail "the sample was not loaded: an error box appeared"
title_window=$outcome
title=$(xdotool getwindowname "$title_window")
[ "$title" = "$expected_title" ] || fail "title is '$title', expected '$expected_title'"
sleep 0.5

import -window root "$work/screen.png" || fail "no screenshot"
client() { convert "$work/screen.png" -crop "$3x$4+$((cx + $1))+$((cy + $2))" +repage "$work/$5.png"; }
pixel() { convert "$work/screen.png" -format "%[hex:u.p{$((cx + $1)),$((cy + $2))}]" info:; }

# The picture, exactly the sample's pixels.
client 138 5 400 300 picture
diff=$(compare -metric AE "$work/picture.png" "$sample" null: 2>&1)
[ "$diff" = "0" ] || fail "$diff pixels of the picture differ from the sample"

# Background right of and below the picture, the same as an empty spot of the client area.
background=$(pixel $((cw - 20)) $((ch - 20)))
for spot in "538 100" "700 5" "300 305" "300 500" "137 200"; do
  set -- $spot
  [ "$(pixel "$1" "$2")" = "$background" ] || fail "client ($1, $2) is not background"
done

# The buttons: what is not background in the panel's top and Process rows has exactly the
# Open/Save pair's and the Process button's bounds.
client 0 0 138 40 top
box=$(convert "$work/top.png" -bordercolor "#$background" -border 1 -format "%@" info:)
[ "$box" = "118x25+10+8" ] || fail "Open and Save cover $box (with a 1-pixel frame), expected 118x25+10+8"
client 0 305 138 36 process
box=$(convert "$work/process.png" -bordercolor "#$background" -border 1 -format "%@" info:)
[ "$box" = "118x25+10+9" ] || fail "Process covers $box (with a 1-pixel frame), expected 118x25+10+9"

read -r ww wh wx wy < <(xwininfo -id "$title_window" | awk '/Absolute upper-left X/{x=$4}
  /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w, h, x, y}')

# The title-bar buttons are drawn with glyphs of Wine's symbol font; without it they show as
# the letters "0 1 r". The font must be installed, and the close button must show a cross:
# its dark pixels (the glyph alone) are the same mirrored left to right, which an "r" is not.
[ "$(probe font Marlett)" = "1" ] || fail "the symbol font of the title-bar buttons (Marlett) is missing"
convert "$work/screen.png" -crop "26x$((cy - wy - 4))+$((wx + ww - 30))+$((wy + 4))" +repage \
  -colorspace Gray -threshold 30% -negate -trim +repage "$work/close.png"
glyph=$(convert "$work/close.png" -format "%wx%h" info:)
read -r gw gh <<<"${glyph/x/ }"
((gw >= 4 && gh >= 4)) || fail "no glyph on the close button (dark area $glyph)"
convert "$work/close.png" -flop "$work/close-mirrored.png"
diff=$(compare -metric AE "$work/close.png" "$work/close-mirrored.png" null: 2>&1)
[ "$diff" = "0" ] || fail "the close button's glyph is not a cross ($diff pixels differ from its mirror image)"

# The whole window for the documentation.
geometry="${ww}x${wh}+${wx}+${wy}"
convert "$work/screen.png" -crop "$geometry" +repage "$out"
echo "screenshot: $out ($geometry)"
echo "PASS"
