#!/bin/sh
# Under Xvfb and a real window manager, each message box of the program is wide
# enough for the window manager to show its caption whole in the title bar: the ink
# of the box's title equals that of a box with the same caption and a text long
# enough to make it wide (where the caption has room). Elided to "E..." or "...",
# the caption leaves far less ink. The boxes are the program's own (msgbox_probe
# shows them as the window does), with the Japanese and the English dialog font.
# Usage: message_box_width_test.sh path/to/msgbox_probe. Exit 77: no window manager.
set -eu
probe=$(realpath "$1")
. "$(dirname "$0")/desktop.sh"
needs Xvfb xdotool xprop xwininfo import

framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '; }
active() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q "$(printf '0x%x' "$1")"; }
# Two shots of the frame alike: the window manager has drawn it.
settled() {
    import -frame -window "$1" "$work/a.png" 2>/dev/null && sleep 0.2 &&
        import -frame -window "$1" "$work/b.png" 2>/dev/null && cmp -s "$work/a.png" "$work/b.png"
}

# Shows the box (face, caption, text); sets $width (the box's) and $ink (its title
# bar's), and keeps the shot as $work/<name>.png.
measure() { # name face caption text
    "$probe" box "$2" "$3" "$4" >/dev/null 2>&1 &
    box_pid=$!
    pids="$box_pid $pids"
    win=$(timeout 30 xdotool search --sync --onlyvisible --pid "$box_pid" | head -n 1)
    wait_until 30 framed "$win" || true
    wait_until 30 active "$win" || true # the caption drawn as on the box the user looks at
    wait_until 30 settled "$win" || true
    top=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= *//' | cut -d, -f3 | tr -d ' ')
    width=$(xwininfo -id "$win" | sed -n 's/ *Width: *//p')
    cp "$work/b.png" "$work/$1.png"
    ink=$("$probe" ink "$work/$1.png" "$top")
    kill "$box_pid" 2>/dev/null || true
    wait "$box_pid" 2>/dev/null || true
}

wide="so that the box is far wider than its caption needs, whatever the title bar holds besides"
check_boxes() {
    # The title bar's own ink (icon, buttons, frame): a box without a caption.
    measure blank "MS UI Gothic" " " "$wide"
    blank=$ink
    while IFS='|' read -r face caption text; do
        [ -n "$face" ] || continue
        measure reference "$face" "$caption" "$wide"
        whole=$((ink - blank))
        measure box "$face" "$caption" "$text"
        shown=$((ink - blank))
        echo "$wm, $face, '$caption' over '$text': box $width px, caption ink $shown of $whole"
        if [ "$whole" -lt 20 ]; then
            echo "FAIL: $wm: '$caption' left no ink even in a wide box"
            fail=1
        elif [ $((shown * 10)) -lt $((whole * 9)) ] || [ $((shown * 10)) -gt $((whole * 11)) ]; then
            echo "FAIL: $wm: the caption '$caption' of a $width px box is not shown whole"
            cp "$work/box.png" "${KZB_SHOT_DIR:-$work}/$wm-$(echo "$caption" | tr -c 'A-Za-z0-9' _).png" 2>/dev/null || true
            fail=1
        fi
    done <<'BOXES'
MS UI Gothic|Error!!|Connect Error!!
MS UI Gothic|ERROR!!|Write Error!!
MS UI Gothic|Error!!|File Error:[a.hex]
MS UI Gothic|SUCCESS|KZBの書き換えが正常に終了しました！
MS UI Gothic|Settings Error|FLASH_OP: -n
Tahoma|Error!!|Connect Error!!
Tahoma|ERROR!!|Write Error!!
Tahoma|SUCCESS|The KZB was rewritten successfully!
BOXES
}

for_each_window_manager check_boxes
exit $fail
