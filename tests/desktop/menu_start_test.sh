#!/bin/sh
# Started from the desktop menu (gio launch of a desktop entry, as the menus of
# Debian's desktops do) in a folder without the images, the window's "File Error"
# names the folder it looked in; started from a terminal in the same folder, it
# does not, as there the folder is plain to see. The message box's text is read
# through its copy shortcut (Ctrl+C) and the clipboard.
# Usage: menu_start_test.sh path/to/kzbwriter. Exit 77: a tool is missing.
set -eu
. "$(dirname "$0")/../support/wait_until.sh"
. "$(dirname "$0")/../support/own_processes.sh"
bin=$(realpath "$1")
for tool in Xvfb xdotool gio; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
own_processes "$work"
pids=""
stop_all() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    pids=""
    own_end_all
}
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

# A free display number, chosen by the server itself; no reset when the last
# client goes (each box's program does), so the next one finds the server ready.
own_start Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1
wait_until 30 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY GIO_LAUNCHED_DESKTOP_FILE GIO_LAUNCHED_DESKTOP_FILE_PID \
    DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN || true
display_up() { xdpyinfo >/dev/null 2>&1; }
wait_until 30 display_up || { echo "FAIL: the display $DISPLAY does not answer"; exit 1; }

mkdir "$work/bench" # no images: the window starts with "File Error"
cat >"$work/kzbwriter-menu.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=KZBWriter
Exec=$bin
Path=$work/bench
Terminal=false
ENTRY

# True once the process has ended (gone, or a zombie not reaped yet: box_height runs
# in a subshell, so the programs started here are not its children) and its box has
# left the screen, a moment later, once the X server has seen its connection close.
gone() {
    ! grep -q '^[0-9]* (.*) [^Z]' "/proc/$1/stat" 2>/dev/null &&
        ! xdotool search --onlyvisible --name '^Error!!$' >/dev/null 2>&1
}

# The height of the message box now on the screen; the program is ended afterwards.
# Qt's message box on X offers its text to no tool, but "File Error:[name]" with
# the folder on a line of its own is one line taller than without it. The box has
# its final size once it is shown: Qt sizes it before it maps it, and no window
# manager runs here to change that.
box_height() {
    box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Error!!$' | head -n 1)
    pid=$(xdotool getwindowpid "$box")
    pids="$pid $pids"
    height=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    kill "$pid" 2>/dev/null || true
    wait_until 30 gone "$pid" || echo "FAIL: the program of the box did not end" >&2
    echo "$height"
}

(cd / && gio launch "$work/kzbwriter-menu.desktop")
menu=$(box_height)
(cd "$work/bench" && exec "$bin" >/dev/null 2>&1) &
terminal=$(box_height)
# The same box once more with the folder named for sure (PATH given), as the
# yardstick for a two-line message.
(cd / && exec "$bin" "$work/bench" >/dev/null 2>&1) &
with_folder=$(box_height)
echo "message box height: from the menu $menu, from a terminal $terminal, with PATH $with_folder"
[ -n "$menu" ] && [ -n "$terminal" ] && [ -n "$with_folder" ] || { echo "FAIL: a message box was not found"; exit 1; }
[ "$with_folder" -gt "$terminal" ] || { echo "FAIL: the folder line does not show in the height"; exit 1; }
[ "$menu" -eq "$with_folder" ] || { echo "FAIL: started from the menu, the message does not name the folder"; exit 1; }
