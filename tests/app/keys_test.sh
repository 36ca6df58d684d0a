#!/usr/bin/env bash
# TarnUtil.exe as its own process on the virtual display, driven by its keys alone (real X
# input): Ctrl+O opens the Open dialog, Ctrl and the wheel zoom about the cursor and Ctrl+0
# fits the picture again, Enter processes, Esc cancels a long rotation (the status says
# "Cancelled", Process is back, no error appears and the memory is given back), Enter
# processes again at once, Space held over the preview shows the loaded image instead of the
# result, and Ctrl+S opens the Save dialog, which saves the result.
# Usage: keys_test.sh TarnUtil.exe window_probe.exe SAMPLE.bmp
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2 sample=$3

source "$(dirname "$0")/program_session.sh"

# Control numbers in creation order (see the control panel).
process_button=3 status_label=16 pixel_label=29

# Polls (up to `tries` tenths of a second) until control N shows `text`; fails on an error box.
wait_text() {
  local control=$1 text=$2 tries=${3:-600}
  for _ in $(seq "$tries"); do
    [ "$(probe text "$control")" = "$text" ] && return 0
    probe error >/dev/null && fail "an error box appeared: $(probe error)"
    sleep 0.1
  done
  fail "control $control shows '$(probe text "$control")', not '$text'"
}

start_program
click 700 500  # the keyboard focus, as a user's click gives it
xdotool key ctrl+o
wait_window '^Open image for processing$' >/dev/null || fail "Ctrl+O opened no Open dialog"
xdotool type --delay 10 "$(windows_path "$sample")"
xdotool key Return
wait_window '^ TarnUtil: ' >/dev/null || fail "the sample was not loaded"

# The zoom through real input. The line under the status names the pixel under the cursor:
# (100, 50) on the fitted picture, the sample at its own size.
wait_pixel() {
  local t
  for _ in $(seq 100); do
    t=$(probe text $pixel_label)
    [[ "$t" == "X = $1, Y = $2\\n"* ]] && return 0
    sleep 0.1
  done
  fail "the pixel status line says '$t', not X = $1, Y = $2"
}
xdotool mousemove $((cx + 238)) $((cy + 55))
wait_pixel 100 50
# Ctrl and the wheel: 200 % about the cursor, kept in the space (cw - 139 by ch - 6).
xdotool keydown ctrl click 4 keyup ctrl
offset_x=$((100 - 200)) offset_y=$((50 - 100))
((offset_x < cw - 139 - 800)) && offset_x=$((cw - 139 - 800))
((offset_y < ch - 6 - 600)) && offset_y=$((ch - 6 - 600))
((offset_x > 0)) && offset_x=0
((offset_y > 0)) && offset_y=0
wait_pixel $(((100 - offset_x) / 2)) $(((50 - offset_y) / 2))
# Ctrl+0: fitted again, as the next move of the cursor shows.
xdotool key ctrl+0
xdotool mousemove $((cx + 239)) $((cy + 55))
xdotool mousemove $((cx + 238)) $((cy + 55))
wait_pixel 100 50
source_pixel=$(probe text $pixel_label)

# Seconds of work when not stopped (the turn alone about 5 s on two free cores): 400 x 300
# scaled by 30 (108 megapixels, 324 MB) and turned into an image of 211 megapixels (632 MB),
# cancelled with Esc soon after the turn starts. The program's resident memory (kB) shows the
# images of the stopped run given back.
resident() { awk '/^VmRSS:/{print $2}' "/proc/$pid/status"; }
type_field scaleX 30
type_field scaleY 30
type_field angle 33
memory_before=$(resident)
xdotool key Return
wait_text $process_button Cancel
for _ in $(seq 600); do
  [[ "$(probe text $status_label)" == Rotating* ]] && break
  sleep 0.1
done
[[ "$(probe text $status_label)" == Rotating* ]] ||
  fail "the status says '$(probe text $status_label)', not that the image is being turned"
sleep 0.3
memory_during=$(resident)
xdotool key Escape
wait_text $status_label Cancelled 300
wait_text $process_button Process 10
[ "$(probe enabled 2)" = 0 ] || fail "Save is enabled without a result"
memory_after=$(resident)
echo "resident memory: $memory_before kB before, $memory_during kB while turning, $memory_after kB after Esc"
# While it turns, the scaled image (324 MB) at least is held; after Esc, less than 50 MB more
# than before.
((memory_during - memory_before > 140000)) || fail "the turning run holds only $((memory_during - memory_before)) kB"
((memory_after - memory_before < 50000)) || fail "after Esc the program holds $((memory_after - memory_before)) kB more than before"

type_field scaleX 1
type_field scaleY 1
xdotool key Return
for _ in $(seq 600); do
  [ "$(probe enabled 2)" = 1 ] && break
  probe error >/dev/null && fail "an error box appeared instead of a result"
  sleep 0.1
done
[ "$(probe enabled 2)" = 1 ] || fail "no result after the cancel (Save is still disabled)"

# Space held over the preview shows the loaded image (the pixel line names its pixel under
# the cursor); released, the turned result again.
click 700 500
xdotool mousemove $((cx + 239)) $((cy + 55))
xdotool mousemove $((cx + 238)) $((cy + 55))
sleep 0.5
result_pixel=$(probe text $pixel_label)
[[ "$result_pixel" == "X = "* ]] || fail "no pixel named over the result: '$result_pixel'"
[ "$result_pixel" != "$source_pixel" ] || fail "the turned result shows the loaded pixel"
xdotool keydown space
wait_text $pixel_label "$source_pixel" 100
xdotool keyup space
wait_text $pixel_label "$result_pixel" 100

click 700 500
xdotool key ctrl+s
wait_window '^Save the processed image$' >/dev/null || fail "Ctrl+S opened no Save dialog"
xdotool type --delay 10 "$(windows_path "$work/keys")"
xdotool key Return
wait_saved "$work/keys.bmp"
echo "PASS"
