#!/usr/bin/env bash
# Sourced by the scripts that run Windows programs: a Wine prefix of the project's own,
# a quiet Wine, and helpers that start and stop a virtual X display and the wine server.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$root/build/win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Starts Xvfb on a free display number and exports DISPLAY.
start_virtual_display() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && return 0
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
  done
  echo "cannot start Xvfb" >&2
  return 1
}

stop_virtual_display() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

# Makes or updates the prefix, with Wine's own fonts (Debian's fonts-wine) linked into its
# Fonts folder, the only place this Wine looks for them: among them is the symbol font the
# title-bar buttons are drawn with, without which they show as "0 1 r".
make_prefix() {
  mkdir -p "$WINEPREFIX"
  wine wineboot -i </dev/null >/dev/null 2>&1 || true
  if [ -d /usr/share/wine/fonts ] && [ -d "$WINEPREFIX/drive_c/windows/Fonts" ]; then
    ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
}

# Makes or updates the prefix (make_prefix) and lets that first boot finish on a server of
# its own, then starts a persistent wine server, fully detached from the caller's output, so
# that test programs start fast and nothing inherits the test runner's pipes. Booting a new prefix on
# an already persistent server leaves two service managers running, and programs then
# start slowly. With a program as argument (the desktop keeper), that program is started
# detached too and keeps the default desktop open until the server stops.
start_wine() {
  make_prefix
  # No window manager runs on the virtual display: with Wine's default of handing windows
  # to one, every hidden or destroyed top-level window waits 2 s for a withdrawal that never
  # comes. Unmanaged windows (Wine draws their frame itself) close at once.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
  # A program that crashes ends at once with a failing status. Wine's default starts its
  # debugger on it, which holds the program until the test's timeout; without a debugger
  # value it still starts that one, so the value names a program that does not exist.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d no-debugger.exe /f \
    </dev/null >/dev/null 2>&1 || true
  timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  sleep 0.5
  setsid wine wineboot </dev/null >/dev/null 2>&1 || true
  if [ -n "${1:-}" ]; then
    setsid wine "$1" </dev/null >/dev/null 2>&1 &
  fi
}

stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
