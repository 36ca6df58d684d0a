#!/usr/bin/env bash
# TarnUtil.exe remembers across runs (HKCU\Software\TarnUtil): fields typed, the CCW
# direction chosen and the window's place after a drag on the X display are written when the
# window is closed (Alt+F4), and the program started again shows them; a damaged value (a
# field stored as a number) falls back to its default alone while the rest still comes back;
# --defaults takes none of it. What the key held before is put back on exit.
# Usage: restart_test.sh TarnUtil.exe window_probe.exe
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2

source "$(dirname "$0")/program_session.sh"

key='HKCU\Software\TarnUtil'
saved=0
wine reg export "$key" "$(windows_path "$work/previous.reg")" /y >/dev/null 2>&1 && saved=1
restore_settings() {
  wine reg delete "$key" /f >/dev/null 2>&1
  ((saved)) && wine reg import "$(windows_path "$work/previous.reg")" >/dev/null 2>&1
}
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; restore_settings; cleanup' EXIT
wine reg delete "$key" /f >/dev/null 2>&1

ccw_button=15

# Closes the window as a user does and waits for the program to end.
close_program() {
  click 700 500
  xdotool key alt+F4
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after Alt+F4"
  wait "$pid" 2>/dev/null
  pid=
}

# The fields' texts, in the order of `number`'s names below, and the direction.
state() {
  local name
  for name in angle red green blue centreX centreY scaleX scaleY shiftX shiftY; do
    printf '%s=%s ' "$name" "$(probe text "${number[$name]}")"
  done
  printf 'ccw=%s\n' "$(probe checked $ccw_button)"
}

start_program
defaults="$(state) at $(probe)"
type_field angle 12.5
type_field green 40
type_field centreY -2
type_field scaleX 2
type_field shiftY -4
click 79 79  # CCW
# The empty client area acts as the title bar: dragged, the window moves.
xdotool mousemove $((cx + 700)) $((cy + 500)) mousedown 1
for _ in $(seq 10); do xdotool mousemove_relative -- -4 3; sleep 0.05; done
xdotool mouseup 1
# The move reaches the window when the display has handled the drag's events, which takes
# longer on a loaded machine: wait up to five seconds for the place the drag asked.
moved="$((cx - 40)) $((cy + 30)) $cw $ch"
for _ in $(seq 50); do
  [ "$(probe)" = "$moved" ] && break
  sleep 0.1
done
[ "$(probe)" = "$moved" ] ||
  fail "the window's client area is at $(probe) five seconds after the drag, expected $moved"
changed="$(state) at $(probe)"
[ "$(probe checked $ccw_button)" = 1 ] || fail "CCW is not checked after a click on it"
close_program

# Written when the window closed.
angle=$(wine reg query "$key" /v Angle 2>/dev/null | tr -d '\r' | awk '/Angle/{print $3}')
[ "$angle" = 12.5 ] || fail "the registry holds Angle '$angle', not 12.5"

start_program remembered
[ "$(state) at $(probe)" = "$changed" ] || fail "after a restart: $(state) at $(probe), expected $changed"
echo "back after a restart: $changed"
close_program

# A field stored as a number is foreign: that field alone starts from its default.
wine reg add "$key" /v ScaleX /t REG_DWORD /d 3 /f >/dev/null 2>&1 || fail "cannot damage ScaleX"
start_program remembered
expected=${changed/scaleX=2 /scaleX=1 }
[ "$(state) at $(probe)" = "$expected" ] ||
  fail "with a damaged ScaleX: $(state) at $(probe), expected $expected"
echo "with a damaged ScaleX: $expected"
close_program

start_program
[ "$(state) at $(probe)" = "$defaults" ] || fail "with --defaults: $(state) at $(probe), expected $defaults"
echo "PASS"
