#!/usr/bin/env bash
# TarnUtil.exe's zoom through its keys on the X display, read back from screenshots of a
# 4 x 4 checker image: Ctrl+1 shows it at 100 % (one image pixel on one device pixel), +
# steps through 200, 300, 400, 600 to 800 % (each pixel an 8 x 8 square of one colour), then
# 1200 and 1600 %, where it stays; - steps down again, and Ctrl+0 fits it (at its own size,
# as it fits). At 800 % the line under the status names known pixels and their values.
# Usage: zoom_test.sh TarnUtil.exe window_probe.exe
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2

source "$(dirname "$0")/program_session.sh"
require_tools import convert compare

# Control numbers in creation order (see the control panel).
pixel_label=29

# Two colours alternating: pixel (x, y) red where x + y is even, blue where it is odd.
red='rgb(200,30,60)' blue='rgb(20,120,240)'
convert -size 2x2 "xc:$red" -fill "$blue" -draw 'point 1,0' -draw 'point 0,1' \
  -write mpr:tile +delete -size 4x4 tile:mpr:tile -type TrueColor "PNG24:$work/checker.png" ||
  fail "cannot make the checker image"

start_program
open_through_dialog "$work/checker.png"
wait_window '^ TarnUtil: ' >/dev/null || fail "the checker image was not loaded"
click 700 500  # the keyboard focus on the window, as a user's click gives it
# At 96 DPI the picture's top-left corner is client (138, 5).
left=138 top=5

# The picture at `percent` % after the keys: the screenshot's square of the picture's size at
# the corner equals the checker enlarged by repeating pixels, and the client area just right
# of it and below it is background.
expect_zoom() {
  local percent=$1 side=$((4 * $1 / 100)) diff background
  shift
  xdotool key "$@"
  for _ in $(seq 30); do
    sleep 0.2
    import -window root "$work/screen.png" || fail "no screenshot"
    convert "$work/screen.png" -crop "${side}x${side}+$((cx + left))+$((cy + top))" +repage \
      "$work/picture.png"
    convert "$work/checker.png" -filter point -resize "${percent}%" "$work/expected.png"
    diff=$(compare -metric AE "$work/picture.png" "$work/expected.png" null: 2>&1)
    [ "$diff" = 0 ] && break
  done
  [ "$diff" = 0 ] || fail "after '$*': $diff pixels of the picture differ from the checker at $percent %"
  background=$(convert "$work/screen.png" -format "%[hex:u.p{$((cx + cw - 20)),$((cy + ch - 20))}]" info:)
  for spot in "$((left + side)) $top" "$left $((top + side))" "$((left + side)) $((top + side))"; do
    set -- $spot
    [ "$(convert "$work/screen.png" -format "%[hex:u.p{$((cx + $1)),$((cy + $2))}]" info:)" = "$background" ] ||
      fail "at $percent %, client ($1, $2) beside the picture is not background"
  done
  echo "$percent %: the picture is the checker enlarged"
}

expect_zoom 100 ctrl+1
expect_zoom 200 plus
expect_zoom 300 plus
expect_zoom 400 plus
expect_zoom 600 plus
expect_zoom 800 plus

# Image pixel (2, 1) is blue: the middle of its 8 x 8 square.
xdotool mousemove $((cx + left + 2 * 8 + 4)) $((cy + top + 1 * 8 + 4))
expected='X = 2, Y = 1\nR = 20, G = 120, B = 240'
for _ in $(seq 50); do
  readout=$(probe text $pixel_label)
  [ "$readout" = "$expected" ] && break
  sleep 0.1
done
[ "$readout" = "$expected" ] || fail "the pixel line says '$readout', not '$expected'"
# Pixel (0, 3) is blue too, (3, 3) red: near their squares' edges.
xdotool mousemove $((cx + left + 0 * 8 + 1)) $((cy + top + 3 * 8 + 6))
sleep 0.3
[ "$(probe text $pixel_label)" = 'X = 0, Y = 3\nR = 20, G = 120, B = 240' ] ||
  fail "the pixel line says '$(probe text $pixel_label)' over pixel (0, 3)"
xdotool mousemove $((cx + left + 3 * 8 + 7)) $((cy + top + 3 * 8 + 7))
sleep 0.3
[ "$(probe text $pixel_label)" = 'X = 3, Y = 3\nR = 200, G = 30, B = 60' ] ||
  fail "the pixel line says '$(probe text $pixel_label)' over pixel (3, 3)"

# Moved away from the picture, so the keys below act about the middle as before.
xdotool mousemove $((cx + 700)) $((cy + 500))
expect_zoom 1200 plus
expect_zoom 1600 plus
expect_zoom 1600 plus  # the largest step stays
expect_zoom 1200 minus
expect_zoom 800 minus
expect_zoom 100 ctrl+0  # fitted: the image fits, so at its own size
echo "PASS"
