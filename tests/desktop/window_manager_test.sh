#!/bin/sh
# Under Xvfb and openbox: each window asks the window manager for the buttons of
# its template, the main window minimise and close, the About box and the message
# boxes close only (the functions of _MOTIF_WM_HINTS), and openbox offers none of
# them maximise (_NET_WM_ALLOWED_ACTIONS). openbox keeps a minimise button that
# the hints do not ask for, so its minimise is not checked.
# Usage: window_manager_test.sh path/to/kzbwriter. Exit 77: a tool is missing.
set -eu
bin=$1
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.2; done

fail=0
# Checks the first visible window titled $1: the functions it asks for (MWM bits:
# 8 minimise, 16 maximise, 32 close) and that openbox allows no maximise.
expect_window() { # title, wanted function bits, unwanted function bits
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
    sleep 0.5 # openbox sets the actions once it manages the window
    hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
    functions=$(echo "$hints" | sed -n 's/.*= *[0-9a-fx]*, *\([0-9a-fx]*\),.*/\1/p')
    actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
    echo "$1: $hints; $actions"
    [ -n "$functions" ] || { echo "FAIL: '$1' asks for no functions"; fail=1; return; }
    [ $((functions & ($2))) -eq $(($2)) ] || { echo "FAIL: '$1' does not ask for functions $2"; fail=1; }
    [ $((functions & ($3))) -eq 0 ] || { echo "FAIL: '$1' asks for functions $3"; fail=1; }
    if echo "$actions" | grep -q "_NET_WM_ACTION_MAXIMIZE"; then
        echo "FAIL: '$1' can be maximised"
        fail=1
    fi
}

mkdir "$work/bench" "$work/empty"
: >"$work/bench/kzb7_flush_20070412_1.hex"
: >"$work/bench/kzb7_eeprom_20070412_1.hex"
(cd "$work/bench" && exec "$bin") >/dev/null 2>&1 &
pids="$! $pids"
expect_window KZBWriter "8|32" 16
xdotool key --window "$window" F1
expect_window "About KZBWriter" 32 "8|16"

# No images here: the start-up message box.
(cd "$work/empty" && exec "$bin") >/dev/null 2>&1 &
pids="$! $pids"
expect_window 'Error!!' 32 "8|16"
exit $fail
