#!/bin/sh
# A batch write in a real terminal (a tmux pane) on the simulated board with the
# real avrdude: the status line never wraps, not in 80 columns and not after the
# pane is narrowed to 50 in the middle of the write; every redraw replaces it in
# place, and the last one says how the run ended: in a narrow pane the bar gives
# way before that word does. A stop (Ctrl-C, SIGTERM) leaves a last status line
# that says stopped and by which signal, and its message starts a line of its own.
# Usage: terminal_status_test.sh kzbwriter kzb-board-sim kzb-make-images. Exit 77:
# tmux or avrdude is missing.
set -eu
. "$(dirname "$0")/../support/wait_until.sh"
. "$(dirname "$0")/../support/own_processes.sh"
writer=$(realpath "$1")
sim=$(realpath "$2")
images=$(realpath "$3")
for tool in tmux avrdude; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
own_processes "$work"
socket=""
cleanup() {
    [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null || true
    own_end_all
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/bench"
"$images" "$work/bench/new-flash.hex" "$work/bench/new-eeprom.hex"
printf '[FILE]\nFLUSH_FILE=new-flash.hex\nEEPROM_FILE=new-eeprom.hex\n' >"$work/bench/KZBWriter.ini"
own_start "$sim" --link "$work/board" >"$work/sim.out" 2>&1
wait_until 30 test -e "$work/board" || { echo "FAIL: the simulated board did not start"; cat "$work/sim.out"; exit 1; }

screen() { tmux -L "$socket" capture-pane -p -t run; }
# Waits until the pane shows the text (a grep pattern); false after 120 s.
wait_for() {
    for _ in $(seq 600); do
        screen | grep -q -- "$1" && return 0
        sleep 0.2
    done
    echo "FAIL: '$1' never showed:"; screen; return 1
}
# Starts the write in a fresh pane of the given width, on a tmux server of its own;
# the pane stays (sleep 600) so that its screen can be read after the run, until
# the server is ended.
start() {
    [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null || true
    socket="kzb-status-$$-$1"
    own_on_end "tmux -L '$socket' kill-server" # tmux makes its server a daemon
    rm -f "$work/writer.pid"
    tmux -L "$socket" -f /dev/null new-session -d -s run -x "$1" -y 50 \
        "cd '$work/bench' && sh -c 'echo \$\$ >\"$work/writer.pid\"; exec \"\$0\" \"\$@\"' '$writer' --batch --device '$work/board'; echo \"EXIT=\$?\"; sleep 600"
}
# The status rows on the screen (lines that begin with the bar, or, in a pane too
# narrow for one, with the percentage).
status_rows() { screen | grep -c -E '^(\[[# ]*\])? *[0-9]+%  ' || true; }

fail=0
start 80
wait_for 'フラッシュ書込み'
tmux -L "$socket" resize-window -t run -x 50
wait_for 'EXIT='
echo "--- complete write, narrowed to 50 columns during the flash pass:"
screen | sed '/^$/d'
[ "$(status_rows)" -eq 1 ] || { echo "FAIL: $(status_rows) status rows on the screen; redraws left lines behind"; fail=1; }
screen | grep -q '^\[#*\] 100%  written$' || { echo "FAIL: the last status line does not say 'written'"; fail=1; }
screen | grep -q 'EXIT=0' || { echo "FAIL: the write failed"; fail=1; }

# Complete writes in narrow panes: the last line says "written" whole; the bar
# narrows (30 columns) or goes (16 columns) first.
for case in '30 ^\[#+\] 100%  written$' '16 ^100%  written$'; do
    width=${case%% *}
    last=${case#* }
    start "$width"
    wait_for 'EXIT='
    echo "--- complete write, $width columns:"
    screen | sed '/^$/d'
    screen | grep -q -E -- "$last" || { echo "FAIL: in $width columns the last status line is not '$last'"; fail=1; }
    screen | grep -q 'EXIT=0' || { echo "FAIL: the write failed"; fail=1; }
done

# Stops during the flash pass, 50 columns: the last status line says how.
for case in 'C-c 130 stopped by SIGINT (Ctrl-C)' 'TERM 143 stopped by SIGTERM'; do
    how=${case%% *}
    rest=${case#* }
    status=${rest%% *}
    said=${rest#* }
    start 50
    wait_for 'フラッシュ書込み'
    if [ "$how" = C-c ]; then
        tmux -L "$socket" send-keys -t run C-c
    else
        kill -TERM "$(cat "$work/writer.pid")"
    fi
    wait_for 'EXIT='
    echo "--- $how during the flash pass, 50 columns:"
    screen | sed '/^$/d'
    screen | grep -q '^kzbwriter: Interrupted' || { echo "FAIL: the interruption's message does not start a line"; fail=1; }
    screen | grep -q "EXIT=$status" || { echo "FAIL: the run did not end with $status"; fail=1; }
    [ "$(status_rows)" -eq 1 ] || { echo "FAIL: $(status_rows) status rows on the screen"; fail=1; }
    said_re=$(printf '%s' "$said" | sed 's/[()]/\\&/g')
    screen | grep -q -E "^\[[# ]*\] +[0-9]+%  $said_re\$" ||
        { echo "FAIL: the last status line does not say '$said'"; fail=1; }
done
exit $fail
