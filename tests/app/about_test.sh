#!/usr/bin/env bash
# TarnUtil.exe as its own process on the virtual display: F1 pressed on its window (real X
# input) opens the About box, which names the version project() sets, the image component,
# the vector level and the licence; Enter closes it and leaves the window open.
# Usage: about_test.sh TarnUtil.exe window_probe.exe VERSION
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2 version=$3

source "$(dirname "$0")/program_session.sh"

start_program
# A click on an empty spot of the client area (it acts as the title bar) gives the window
# the keyboard focus, as a user's would.
click 700 500
xdotool key F1
wait_window '^About TarnUtil$' >/dev/null || fail "F1 opened no About box"
text=$(probe box "About TarnUtil") || fail "the About box has no text"
echo "About box: $text"
[[ $text == "TarnUtil $version\\n"* ]] || fail "the About box does not start with 'TarnUtil $version'"
for part in "Windows Imaging Component" "Vector code: " "TarnUtil authors" "MIT licence"; do
  [[ $text == *"$part"* ]] || fail "the About box does not say '$part'"
done
[[ $text =~ Vector\ code:\ (SSE2|AVX2) ]] || fail "the About box names no vector level"

xdotool key Return
for _ in $(seq 50); do
  probe box "About TarnUtil" >/dev/null || break
  sleep 0.1
done
probe box "About TarnUtil" >/dev/null && fail "Enter did not close the About box"
[ -n "$(xdotool search --name '^ TarnUtil$' 2>/dev/null)" ] || fail "the main window is gone"
echo "PASS"
