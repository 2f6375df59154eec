#!/bin/sh
# The window under Xvfb writes the simulated board (line speed, the real avrdude)
# and answers a window manager's _NET_WM_PING within a second, every second of the
# write; the write still ends with its success message, which the window shows only
# when avrdude's output proves both memories written and verified.
# Usage: ping_during_write_test.sh kzbwriter kzb-board-sim kzb-make-images wm_ping.
# Exit 77: Xvfb, xdotool or avrdude is missing.
set -eu
. "$(dirname "$0")/../support/wait_until.sh"
. "$(dirname "$0")/../support/own_processes.sh"
bin=$(realpath "$1")
sim=$(realpath "$2")
images=$(realpath "$3")
pinger=$(realpath "$4")
for tool in Xvfb xdotool avrdude; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
own_processes "$work"
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    own_end_all
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/bench"
"$images" "$work/bench/new-flash.hex" "$work/bench/new-eeprom.hex"
own_start "$sim" --baud-delay --link "$work/board" --dump-flash "$work/flash.hex" >"$work/sim.out" 2>&1
wait_until 30 test -e "$work/board" || { echo "FAIL: the simulated board did not start"; cat "$work/sim.out"; exit 1; }
printf '[SYSTEM]\r\nPORT=1\r\n[FILE]\r\nFLUSH_FILE=new-flash.hex\r\nEEPROM_FILE=new-eeprom.hex\r\n[PORTS]\r\nCOM1=%s\r\n' \
    "$work/board" >"$work/bench/KZBWriter.ini"

own_start Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1
wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR
export XDG_STATE_HOME="$work/state"

(cd "$work/bench" && exec "$bin" --no-records) >"$work/window.out" 2>&1 &
pids="$! $pids"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' | head -n 1)
[ -n "$window" ] || { echo "FAIL: the window did not open"; cat "$work/window.out"; exit 1; }
# The write button has the focus when the window opens; the key waits in the
# window's queue until the window reads it.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --window "$window" Return
# Pings for the flash pass and beyond, while the write runs.
fail=0
"$pinger" "$window" 15 >"$work/ping.out" || fail=1
cat "$work/ping.out"
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^SUCCESS$' | head -n 1) || true
if [ -z "$box" ]; then
    echo "FAIL: no success message within two minutes"
    cat "$work/window.out"
    fail=1
fi
[ "$fail" -eq 0 ] || { echo "FAIL: pings went unanswered during the write"; exit 1; }
echo "every ping answered within a second; the write verified"
