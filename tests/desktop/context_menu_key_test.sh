#!/bin/sh
# Under Xvfb and a real window manager, the keys for a context menu open the window
# menu of the focused write button, and its item's mnemonic (A) opens the About
# box: Shift+F10, which the program handles, and the Menu key, which the window
# system turns into a context menu.
# Usage: context_menu_key_test.sh path/to/kzbwriter. Exit 77: no window manager.
set -eu
bin=$(realpath "$1")
. "$(dirname "$0")/desktop.sh"
needs Xvfb xdotool xprop

make_bench "$work/bench"

windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }
has_windows() { [ "$(windows_of "$1")" -eq "$2" ]; }
about_shown() { xdotool search --onlyvisible --name '^About KZBWriter$' >/dev/null 2>&1; }
about_gone() { ! about_shown; }

check_keys() {
    (cd "$work/bench" && exec "$bin") >/dev/null 2>&1 &
    app=$!
    pids="$app $pids"
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' | head -n 1)
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    for key in shift+F10 Menu; do
        xdotool key "$key"
        # The menu is a window of the program's own beside its main window.
        if ! wait_until 30 has_windows "$app" 2; then
            echo "FAIL: $wm: $key opened no menu"
            fail=1
            continue
        fi
        xdotool key a
        if wait_until 30 about_shown; then
            echo "$wm: $key, A: the About box"
        else
            echo "FAIL: $wm: $key, A: no About box"
            fail=1
        fi
        xdotool key Escape
        wait_until 30 about_gone || { echo "FAIL: $wm: Escape left the About box open"; fail=1; }
        wait_until 30 has_windows "$app" 1 || true
        xdotool windowactivate --sync "$window" 2>/dev/null || true
    done
    kill "$app" 2>/dev/null || true
}

for_each_window_manager check_keys
exit $fail
