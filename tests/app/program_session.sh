# Sourced by the tests that drive TarnUtil.exe from outside through the X display: checks
# for the display and xdotool (exit 77, skipped, without them), a work folder removed on exit
# together with the started program, and the steps both tests take to open an image.
# Before sourcing: $exe (TarnUtil.exe) and $probe (window_probe.exe).

# Ends the test as skipped when one of the named programs is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
  done
}

[ -n "${DISPLAY:-}" ] || { echo "skipped: no X display"; exit 77; }
require_tools xdotool
export WINEDEBUG=-all
: "${WINEPREFIX:?run under scripts/wine-env.sh}"

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }

# Polls until `xdotool search --name PATTERN` finds a window (up to 20 s); prints its id.
wait_window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Client coordinates to the screen.
click() { xdotool mousemove $((cx + $1)) $((cy + $2)) click 1; }

# Starts the program detached, with the default fields and place whatever an earlier run
# remembered, and waits for its main window; sets pid and the client area
# in screen coordinates (cx, cy) and its size (cw, ch).
start_program() {
  setsid wine "$exe" --defaults </dev/null >/dev/null 2>&1 &
  pid=$!
  wait_window '^ TarnUtil$' >/dev/null || fail "the main window did not appear"
  read -r cx cy cw ch < <(probe) || fail "no client area"
  echo "client area at ($cx, $cy), $cw x $ch"
}

# Clicks Open and types the file's name into the dialog. What appears next is the caller's.
open_through_dialog() {
  click 36 19
  wait_window '^Open image for processing$' >/dev/null || fail "no Open dialog after clicking Open"
  xdotool type --delay 10 "$(windows_path "$1")"
  xdotool key Return
}
