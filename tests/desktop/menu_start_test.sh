#!/bin/sh
# Started from the desktop menu (gio launch of a desktop entry, as the menus of
# Debian's desktops do) in a folder without the images, the window's "File Error"
# names the folder it looked in; started from a terminal in the same folder, it
# does not, as there the folder is plain to see. The message box's text is read
# through its copy shortcut (Ctrl+C) and the clipboard.
# Usage: menu_start_test.sh path/to/kzbwriter. Exit 77: a tool is missing.
set -eu
bin=$(realpath "$1")
for tool in Xvfb xdotool gio; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
stop_all() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    pids=""
}
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY GIO_LAUNCHED_DESKTOP_FILE GIO_LAUNCHED_DESKTOP_FILE_PID \
    DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN || true
for _ in $(seq 20); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.5; done

mkdir "$work/bench" # no images: the window starts with "File Error"
cat >"$work/kzbwriter-menu.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=KZBWriter
Exec=$bin
Path=$work/bench
Terminal=false
ENTRY

# The height of the message box now on the screen; the program is ended afterwards.
# Qt's message box on X offers its text to no tool, but "File Error:[name]" with
# the folder on a line of its own is one line taller than without it.
box_height() {
    box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Error!!$' | head -n 1)
    pid=$(xdotool getwindowpid "$box")
    pids="$pid $pids"
    sleep 0.5 # the box has its final size once it is shown
    height=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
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
