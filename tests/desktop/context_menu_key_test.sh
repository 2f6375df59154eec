#!/bin/sh
# Under Xvfb and a real window manager, the keys for a context menu open the window
# menu of the focused write button, and its item's mnemonic (A) opens the About
# box: Shift+F10, which the program handles, and the Menu key, which the window
# system turns into a context menu.
# Usage: context_menu_key_test.sh path/to/kzbwriter. Exit 77: no window manager.
set -eu
bin=$(realpath "$1")
for tool in Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
fail=0
. "$(dirname "$0")/desktop.sh"
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

mkdir "$work/bench"
printf ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n' >"$work/bench/kzb7_flush_20070412_1.hex"
cp "$work/bench/kzb7_flush_20070412_1.hex" "$work/bench/kzb7_eeprom_20070412_1.hex"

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
