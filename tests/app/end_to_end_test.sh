#!/usr/bin/env bash
# TarnUtil.exe used as a person would, through the X display only: open a sample through
# the Open dialog, type the parameters into the fields, choose CCW, press Enter, wait for
# the time in the status label, save through the Save dialog. The saved file must have the
# same bytes as tarnutil-cli writes for the same parameters.
# Usage: end_to_end_test.sh TarnUtil.exe window_probe.exe tarnutil-cli.exe sample.bmp
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2 cli=$3 sample=$4

source "$(dirname "$0")/program_session.sh"

# With the text of any error box that is open.
fail() {
  local box
  box=$(probe error) && echo "an error box is open: $box"
  echo "FAIL: $*"
  exit 1
}

start_program
open_through_dialog "$sample"
wait_window '^ TarnUtil: ' >/dev/null || fail "the sample was not loaded"

type_field angle -30.5
type_field red 10
type_field green 200
type_field blue 30
type_field centreX 150.25
type_field centreY 100
type_field scaleX 1.5
type_field scaleY 0.75
type_field shiftX 2.5
type_field shiftY -1.25
click 79 79  # CCW
# Enter goes to the field that has the focus; the message loop makes it a Process.
# shellcheck disable=SC2086
click ${middle[shiftY]}
xdotool key Return

status=
for _ in $(seq 600); do
  [ "$(probe enabled 2)" = 1 ] && { status=$(probe text 16); break; }
  probe error >/dev/null && fail "an error box appeared instead of a result"
  sleep 0.1
done
[ -n "$status" ] || fail "no result within a minute (Save is still disabled)"
[[ $status =~ ^'Calculation time (sec): \n\r'[0-9]+([.,][0-9]+)?(E-[0-9]+)?$ ]] ||
  fail "the status label shows '$status'"
echo "status: $status"
[ "$(probe text 4)" = 30.5 ] || fail "the angle field shows '$(probe text 4)', expected 30.5"

click 99 19  # Save
wait_window '^Save the processed image$' >/dev/null || fail "no Save dialog after clicking Save"
xdotool type --delay 10 "$(windows_path "$work/gui")"
xdotool key Return
wait_saved "$work/gui.bmp"

wine "$cli" --scale 1.5,0.75 --angle 30.5 --ccw --centre 150.25,100 --shift 2.5,-1.25 \
  --background 10,200,30 "$(windows_path "$sample")" "$(windows_path "$work/cli.bmp")" \
  </dev/null >/dev/null 2>&1 || fail "tarnutil-cli failed"
cmp "$work/gui.bmp" "$work/cli.bmp" || fail "the saved image differs from tarnutil-cli's"
echo "saved $(stat -c %s "$work/gui.bmp") bytes, the same as tarnutil-cli's"
echo "PASS"
