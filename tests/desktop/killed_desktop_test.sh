#!/bin/sh
# A desktop test leaves nothing it started behind, whether it ends as usual or is
# killed without a chance to clean up (kill -9, as a test runner's time limit ends
# it): not its display, its window manager, the session bus the window manager
# runs on, nor the accessibility bus and its launcher that the window asked that
# bus for.
# Usage: killed_desktop_test.sh path/to/kzbwriter. Exit 77: Xvfb, xfwm4,
# dbus-run-session or xdotool is missing.
set -eu
here=$(dirname "$0")
. "$here/../support/wait_until.sh"
bin=$(realpath "$1")
for tool in Xvfb xfwm4 dbus-run-session xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The processes a holder started: everything that carries its scratch folder in
# its environment (desktop.sh marks it so).
started() {
    for environ in /proc/[0-9]*/environ; do
        if grep -qz "^KZB_TEST_WORK=$work\$" "$environ" 2>/dev/null; then
            pid=${environ#/proc/}
            echo "${pid%/environ}"
        fi
    done
}
names() { for pid in $(started); do tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null; echo; done; }
none_left() { [ -z "$(started)" ]; }

fail=0
# A test that ends as usual, and one killed without a chance to clean up.
for ending in ends killed; do
    rm -f "$out/ready" "$out/ready.end"
    "$here/desktop_holder.sh" "$bin" "$out/ready" >"$out/holder.log" 2>&1 &
    holder=$!
    if ! wait_until 90 test -s "$out/ready"; then
        echo "FAIL: $ending: the desktop did not come up"; cat "$out/holder.log"
        kill -9 "$holder" 2>/dev/null || true
        fail=1
        continue
    fi
    work=$(cat "$out/ready")
    names | grep -q 'dbus-daemon.*--session' || { echo "FAIL: $ending: the holder runs no session bus"; fail=1; }
    if [ "$ending" = killed ]; then
        kill -9 "$holder"
    else
        touch "$out/ready.end"
    fi
    wait "$holder" 2>/dev/null || true
    if wait_until 60 none_left; then
        echo "$ending: nothing left behind"
    else
        echo "FAIL: $ending: left behind:"; names
        for pid in $(started); do kill -9 "$pid" 2>/dev/null || true; done
        fail=1
    fi
    rm -rf "$work"
done
exit $fail
