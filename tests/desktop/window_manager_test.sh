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
bin=$(realpath "$1")
. "$(dirname "$0")/desktop.sh"
needs Xvfb xdotool xprop

mkdir "$work/empty"
make_bench "$work/bench"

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
}

# The actions no window may offer, and those the boxes may not offer, differ.
windows_of_wm() {
    case "$wm" in
    openbox) check_windows "MAXIMIZE" "MAXIMIZE" ;;
    *) check_windows "MAXIMIZE" "MAXIMIZE MINIMIZE" ;;
    esac
}
for_each_window_manager windows_of_wm
exit $fail
