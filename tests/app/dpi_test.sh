#!/usr/bin/env bash
# TarnUtil.exe at 96, 144 and 192 DPI (Wine's LogPixels under HKCU\Control Panel\Desktop,
# put back as it was on exit): the window lays itself out for the DPI, so no two controls
# overlap, none reaches beyond the client area, the controls grow with the DPI and the
# panel's text grows with them. Every text of the panel fits its control in the panel's font
# (measured by the app tests' panel check, run in a process of its own at the same DPI). A
# screenshot of the window is kept per DPI.
# Usage: dpi_test.sh TarnUtil.exe window_probe.exe OUTPUT_FOLDER tarnutil_app_tests.exe
# Exit status 77 marks the test skipped (no display or tools).
set -uo pipefail
exe=$1 probe=$2 out=$3 app_tests=$4

source "$(dirname "$0")/program_session.sh"
require_tools import convert xwininfo

key='HKCU\Control Panel\Desktop'
previous=$(wine reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/{print $3}')
restore_dpi() {
  if [ -n "$previous" ]; then
    wine reg add "$key" /v LogPixels /t REG_DWORD /d $((previous)) /f >/dev/null 2>&1
  else
    wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1
  fi
}
trap 'restore_dpi; cleanup' EXIT

# The height of the dark text in client rectangle (left, top, right, bottom) of the screenshot.
text_height() {
  convert "$work/screen.png" -crop "$(($3 - $1))x$(($4 - $2))+$((cx + $1))+$((cy + $2))" +repage \
    -colorspace Gray -threshold 50% -negate -trim -format "%h" info: 2>/dev/null
}

mkdir -p "$out"
last_height=0 last_width=0
for dpi in 96 144 192; do
  wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "cannot set LogPixels to $dpi"
  start_program
  sleep 0.5
  mapfile -t places < <(probe layout)
  ((${#places[@]} == 29)) || fail "$dpi DPI: ${#places[@]} controls, expected 29"
  for i in "${!places[@]}"; do
    read -r l t r b <<<"${places[$i]}"
    ((l >= 0 && t >= 0 && r <= cw && b <= ch && r > l && b > t)) ||
      fail "$dpi DPI: control $((i + 1)) at ($l, $t)-($r, $b) is clipped by the client area ${cw}x${ch}"
    for ((j = i + 1; j < ${#places[@]}; ++j)); do
      read -r l2 t2 r2 b2 <<<"${places[$j]}"
      ((l < r2 && l2 < r && t < b2 && t2 < b)) &&
        fail "$dpi DPI: controls $((i + 1)) and $((j + 1)) overlap: (${places[$i]}) and (${places[$j]})"
    done
  done
  # The Open button (control 1) is 55 wide at 96 DPI, scaled with the DPI.
  read -r l t r b <<<"${places[0]}"
  expected=$(((55 * dpi + 48) / 96))
  ((r - l == expected)) || fail "$dpi DPI: Open is $((r - l)) wide, expected $expected"

  import -window root "$work/screen.png" || fail "no screenshot"
  window=$(xdotool search --name '^ TarnUtil$' | head -1)
  read -r ww wh wx wy < <(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4}
    /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w, h, x, y}')
  convert "$work/screen.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/window-${dpi}dpi.png" ||
    fail "no screenshot of the window"
  # "Background color:" (control 17): its text grows with the DPI.
  read -r l t r b <<<"${places[16]}"
  height=$(text_height "$l" "$t" "$r" "$b")
  [ -n "$height" ] || fail "$dpi DPI: no text in the label"
  ((height > last_height)) || fail "$dpi DPI: text $height high, not more than $last_height before"
  width=$((r - l))
  ((width > last_width)) || fail "$dpi DPI: label $width wide, not more than $last_width before"
  echo "$dpi DPI: client ${cw}x${ch}, label text $height pixels high"
  last_height=$height last_width=$width

  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  for _ in $(seq 50); do
    xdotool search --name '^ TarnUtil$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  # The same window code in a process of this DPI: no text is clipped, measured in the
  # control's own font against its client area.
  TARNUTIL_EXPECTED_DPI=$dpi wine "$app_tests" --gtest_filter='PanelDpiTest.EveryTextFitsItsControlAtTheStartingDpi' \
    >"$work/fit.log" 2>&1 || { tr -d '\r' <"$work/fit.log"; fail "$dpi DPI: a text does not fit its control"; }
  grep -q '\[  PASSED  \] 1 test' "$work/fit.log" || { tr -d '\r' <"$work/fit.log"; fail "$dpi DPI: the fit check did not run"; }
done
echo "PASS"
