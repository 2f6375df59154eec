#!/bin/sh
# Holds a desktop as the window-manager tests have one (Xvfb, xfwm4 on a session
# bus of its own, the window, which asks the bus for the accessibility bus), says
# so by writing its scratch folder into the file READY, and ends as a test does
# once the file READY.end is there, unless it is killed before.
# Usage: desktop_holder.sh path/to/kzbwriter READY.
set -eu
bin=$(realpath "$1")
ready=$2
. "$(dirname "$0")/desktop.sh"
make_bench "$work/bench"
wm=xfwm4
start_desktop dbus-run-session -- xfwm4 --compositor=off --sm-client-disable || exit 1
(cd "$work/bench" && exec "$bin") >/dev/null 2>&1 &
pids="$! $pids"
timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' >/dev/null || exit 1
echo "$work" >"$ready"
wait_until 600 test -e "$ready.end" || true
exit 0
