# Sourced by the tests that drive TarnUtil.exe from outside through the X display: checks
# for the display and xdotool (exit 77, skipped, without them), a work folder removed on exit
# together with the started program, and the steps these tests share: opening an image and
# typing into a field, waiting for a saved file.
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
# remembered (or, given `remembered`, with what the last run remembered), and waits for its
# main window; sets pid and the client area in screen coordinates (cx, cy) and its size
# (cw, ch).
start_program() {
  local options=(--defaults)
  [ "${1:-}" = remembered ] && options=()
  setsid wine "$exe" "${options[@]}" </dev/null >/dev/null 2>&1 &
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

# Controls by creation order (see the control panel) and the middle of each field.
declare -A number=([angle]=4 [red]=5 [green]=6 [blue]=7 [centreX]=8 [centreY]=9 [scaleX]=10
                   [scaleY]=11 [shiftX]=12 [shiftY]=13)
declare -A middle=([angle]="90 51" [red]="45 125" [green]="45 143" [blue]="45 161"
                   [centreX]="96 187" [centreY]="96 205" [scaleX]="96 232" [scaleY]="96 250"
                   [shiftX]="96 277" [shiftY]="96 295")

# Clicks into a field, selects its text, types the new one and checks what the field holds.
type_field() {
  local name=$1 text=$2 shown
  # shellcheck disable=SC2086
  click ${middle[$name]}
  xdotool key ctrl+a
  xdotool type --delay 10 -- "$text"
  shown=$(probe text "${number[$name]}")
  [ "$shown" = "$text" ] || fail "the $name field holds '$shown' after typing '$text'"
}

# Polls (up to 10 s) until the file exists and is not empty; fails on an error box.
wait_saved() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    probe error >/dev/null && fail "an error box appeared instead of saving"
    sleep 0.1
  done
  fail "nothing was saved under $1"
}
