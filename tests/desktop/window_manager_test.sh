#!/bin/sh
# Under Xvfb and a real window manager, each window asks for the buttons of its
# template: the main window minimise and close, the About box and the message boxes
# close only (the functions of _MOTIF_WM_HINTS), and what the window manager then
# offers (_NET_WM_ALLOWED_ACTIONS) follows:
# - xfwm4 honours the hints: no maximise anywhere, minimise on the main window only.
# - openbox offers no maximise either, but by its own rule it keeps minimise on
#   every window and draws a disabled maximise button beside it, whatever the hints
#   say; there its minimise is not checked.
# Usage: window_manager_test.sh path/to/kzbwriter. Exit 77: no window manager.
set -eu
. "$(dirname "$0")/../support/wait_until.sh"
bin=$(realpath "$1")
for tool in Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
stop_all() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    pids=""
}
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

mkdir "$work/bench" "$work/empty"
printf ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n' >"$work/bench/kzb7_flush_20070412_1.hex"
cp "$work/bench/kzb7_flush_20070412_1.hex" "$work/bench/kzb7_eeprom_20070412_1.hex"

fail=0
tested=0
# True once the window manager has set the window's actions, as it does once it
# manages the window (after reading its hints).
has_actions() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q ' = '; }

# MWM function bits: 8 minimise, 16 maximise, 32 close.
expect_window() { # title, wanted function bits, unwanted function bits, unwanted actions, wanted actions
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1)
    wait_until 30 has_actions "$window" || true # an empty list fails below
    hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
    functions=$(echo "$hints" | sed -n 's/.*= *[0-9a-fx]*, *\([0-9a-fx]*\),.*/\1/p')
    actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
    echo "$wm, $1: $hints; $actions"
    [ -n "$functions" ] || { echo "FAIL: '$1' asks for no functions"; fail=1; return; }
    [ $((functions & ($2))) -eq $(($2)) ] || { echo "FAIL: '$1' does not ask for functions $2"; fail=1; }
    [ $((functions & ($3))) -eq 0 ] || { echo "FAIL: '$1' asks for functions $3"; fail=1; }
    echo "$actions" | grep -q "_NET_WM_ACTION_CLOSE" || { echo "FAIL: $wm: '$1' cannot be closed"; fail=1; }
    for action in $4; do
        if echo "$actions" | grep -q "_NET_WM_ACTION_$action"; then
            echo "FAIL: $wm: '$1' offers $action"
            fail=1
        fi
    done
    for action in ${5:-}; do
        echo "$actions" | grep -q "_NET_WM_ACTION_$action" || { echo "FAIL: $wm: '$1' does not offer $action"; fail=1; }
    done
}

# True once a window manager runs on the display.
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# Starts a display and the window manager "$@" on it.
start_desktop() {
    stop_all
    rm -f "$work/display"
    # A free display number, chosen by the server itself.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    pids="$! $pids"
    wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; fail=1; return 1; }
    export DISPLAY=":$(cat "$work/display")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR
    "$@" >/dev/null 2>&1 &
    pids="$! $pids"
    wait_until 30 wm_up && return 0
    echo "FAIL: $wm did not start"
    fail=1
    return 1
}

check_windows() { # actions no window may offer, actions the boxes may not offer
    (cd "$work/bench" && exec "$bin") >/dev/null 2>&1 &
    pids="$! $pids"
    expect_window KZBWriter "8|32" 16 "$1" MINIMIZE
    xdotool key --window "$window" F1
    expect_window "About KZBWriter" 32 "8|16" "$2"
    # No images here: the start-up message box.
    (cd "$work/empty" && exec "$bin") >/dev/null 2>&1 &
    pids="$! $pids"
    expect_window 'Error!!' 32 "8|16" "$2"
    tested=$((tested + 1))
}

if command -v openbox >/dev/null 2>&1; then
    wm=openbox
    start_desktop openbox && check_windows "MAXIMIZE" "MAXIMIZE"
fi
if command -v xfwm4 >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
    # xfwm4 reads its theme through xfconf, which needs a session bus.
    wm=xfwm4
    if start_desktop dbus-run-session -- xfwm4 --compositor=off --sm-client-disable; then
        check_windows "MAXIMIZE" "MAXIMIZE MINIMIZE"
    fi
fi
[ "$tested" -gt 0 ] || { echo "skipped: neither openbox nor xfwm4 is installed"; exit 77; }
exit $fail
