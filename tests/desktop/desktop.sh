# A display and a window manager for the desktop tests; sourced by the scripts.
# Gives them $work (a scratch folder, removed at exit with every process in $pids)
# and $fail (0; a check that fails sets it to 1). The display and the window
# manager (with its session bus, and what the programs ask that bus to start) run
# in process groups of their own, which end with the script even when it is killed.
. "$(dirname "$0")/../support/wait_until.sh"
. "$(dirname "$0")/../support/own_processes.sh"
work=$(mktemp -d)
# Everything the test starts carries its folder in its environment.
export KZB_TEST_WORK="$work"
own_processes "$work"
pids=""
fail=0
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

# Exit 77 (skipped) unless every tool named is installed.
needs() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

# A folder with the two default images (a tiny valid Intel HEX image each), where
# the window starts without a message.
make_bench() {
    mkdir -p "$1"
    printf ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n' >"$1/kzb7_flush_20070412_1.hex"
    cp "$1/kzb7_flush_20070412_1.hex" "$1/kzb7_eeprom_20070412_1.hex"
}

stop_all() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    pids=""
    own_end_all
}

# True once a window manager runs on the display.
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# Starts a display and the window manager "$@" on it (named $wm in messages); fail=1
# and false when either does not come up.
start_desktop() {
    stop_all
    rm -f "$work/display"
    # A free display number, chosen by the server itself.
    own_start Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1
    wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; fail=1; return 1; }
    export DISPLAY=":$(cat "$work/display")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR
    own_start "$@" >/dev/null 2>&1
    wait_until 30 wm_up && return 0
    echo "FAIL: $wm did not start"
    fail=1
    return 1
}

# Runs "$1" "$2" for each window manager that is installed: openbox, and xfwm4
# (which reads its theme through xfconf, so it needs a session bus). Exit 77 when
# there is none.
for_each_window_manager() {
    tested=0
    if command -v openbox >/dev/null 2>&1; then
        wm=openbox
        start_desktop openbox && "$@" && tested=$((tested + 1))
    fi
    if command -v xfwm4 >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
        wm=xfwm4
        start_desktop dbus-run-session -- xfwm4 --compositor=off --sm-client-disable && "$@" &&
            tested=$((tested + 1))
    fi
    [ "$tested" -gt 0 ] || [ "$fail" -ne 0 ] || { echo "skipped: neither openbox nor xfwm4 is installed"; exit 77; }
}
