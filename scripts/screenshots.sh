#!/bin/sh
# Runs the program under Xvfb (framed by xfwm4, or openbox, when installed) in a
# scratch directory and saves docs/screenshot-collapsed.png (right after start-up),
# docs/screenshot-expanded.png (details shown) and docs/screenshot-about-2x.png
# (the About box at QT_SCALE_FACTOR=2). When the build also holds the board
# simulator, the expanded shot shows the log of a complete write to the simulated
# board on COM3; otherwise two empty image files stand in and the log is empty.
# KZB_SHOT_LANG=en makes the English window (--lang en) instead and saves
# docs/screenshot-collapsed-en.png and docs/screenshot-expanded-en.png only.
# Needs: xvfb, xdotool, imagemagick (import); optional: xfwm4 and dbus-run-session,
# or openbox.
# Usage: scripts/screenshots.sh [path/to/kzbwriter]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$(realpath "${1:-build/app/kzbwriter}")
build=$(dirname "$(dirname "$bin")")
sim="$build/sim/kzb-board-sim"
make_images="$build/sim/kzb-make-images"
display=":${KZB_SHOT_DISPLAY:-97}"
work=$(mktemp -d)
pids=""
lang="${KZB_SHOT_LANG:-ja}"
suffix=""
[ "$lang" = ja ] || suffix="-$lang"

# The display, the window manager with its session bus (and what the window asks
# that bus to start) and the simulator run in process groups of their own, which
# end with the script, also when it is killed.
. "$root/tests/support/wait_until.sh"
. "$root/tests/support/own_processes.sh"
own_processes "$work"
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    own_end_all
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

own_start Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1
export DISPLAY="$display"
for _ in 1 2 3 4 5 6 7 8 9 10; do xdpyinfo >/dev/null 2>&1 && break; sleep 0.5; done
if command -v xfwm4 >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
    # xfwm4 reads its theme through xfconf, which needs a session bus.
    own_start dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1
    sleep 2
elif command -v openbox >/dev/null 2>&1; then
    own_start openbox >/dev/null 2>&1
    sleep 1
fi

cd "$work"
cat > KZBWriter.ini <<'INI'
[SYSTEM]
PORT=3
[DISPLAY]
CPY=Copyright (C) 2007 KZB Project
CPY_X=470
CPY_Y=80
INI
use_sim=0
if [ -x "$sim" ] && [ -x "$make_images" ]; then
    "$make_images" kzb7_flush_20070412_1.hex kzb7_eeprom_20070412_1.hex >/dev/null
    own_start "$sim" --link "$work/board" >/dev/null 2>&1
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -e "$work/board" ] && break; sleep 0.3; done
    printf '[PORTS]\nCOM3=%s\n' "$work/board" >> KZBWriter.ini
    use_sim=1
else
    printf ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n' | tee kzb7_flush_20070412_1.hex >kzb7_eeprom_20070412_1.hex
fi
"$bin" --lang "$lang" >/dev/null 2>&1 &
app=$!
pids="$app $pids"

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' | head -n 1)
sleep 1
import -frame -window "$window" "$root/docs/screenshot-collapsed$suffix.png"

# The focus starts on the write button; Tab goes on to the port list and the
# details button, which Space presses.
xdotool key --window "$window" Tab Tab space
sleep 1
if [ "$use_sim" = 1 ]; then
    # Back to the write button and press it; wait for the success message.
    xdotool key --window "$window" shift+Tab shift+Tab space
    box=$(timeout 120 xdotool search --sync --onlyvisible --name '^SUCCESS$' | tail -n 1)
    sleep 0.5
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    sleep 4 # the pass restarts the board after the box, without repainting meanwhile
fi
import -frame -window "$window" "$root/docs/screenshot-expanded$suffix.png"
if [ "$lang" != ja ]; then
    echo "saved docs/screenshot-collapsed$suffix.png and docs/screenshot-expanded$suffix.png"
    exit 0
fi

# The About box at twice the size, as on a high-resolution screen.
kill "$app"
while xdotool search --onlyvisible --name '^KZBWriter$' >/dev/null 2>&1; do sleep 0.2; done
QT_SCALE_FACTOR=2 "$bin" >/dev/null 2>&1 &
pids="$! $pids"
scaled=$(timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' | head -n 1)
xdotool key --window "$scaled" F1
about=$(timeout 30 xdotool search --sync --onlyvisible --name '^About KZBWriter$' | head -n 1)
sleep 1
import -frame -window "$about" "$root/docs/screenshot-about-2x.png"
echo "saved docs/screenshot-collapsed.png, docs/screenshot-expanded.png and docs/screenshot-about-2x.png"
