#!/bin/sh
# A batch write in a real terminal (a tmux pane) on the simulated board with the
# real avrdude: the status line never wraps, not in 80 columns and not after the
# pane is narrowed to 50 in the middle of the write; every redraw replaces it in
# place, and the last one says how the run ended. Ctrl-C's message starts on a line
# of its own.
# Usage: terminal_status_test.sh kzbwriter kzb-board-sim kzb-make-images. Exit 77:
# tmux or avrdude is missing.
set -eu
writer=$(realpath "$1")
sim=$(realpath "$2")
images=$(realpath "$3")
for tool in tmux avrdude; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
socket=""
sim_pid=""
cleanup() {
    [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/bench"
"$images" "$work/bench/new-flash.hex" "$work/bench/new-eeprom.hex"
printf '[FILE]\nFLUSH_FILE=new-flash.hex\nEEPROM_FILE=new-eeprom.hex\n' >"$work/bench/KZBWriter.ini"
"$sim" --link "$work/board" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/board" ] && break; sleep 0.1; done

screen() { tmux -L "$socket" capture-pane -p -t run; }
# Waits until the pane shows the text (a grep pattern); false after 120 s.
wait_for() {
    for _ in $(seq 600); do
        screen | grep -q -- "$1" && return 0
        sleep 0.2
    done
    echo "FAIL: '$1' never showed:"; screen; return 1
}
# Starts the write in a fresh pane of the given width, on a tmux server of its own.
start() {
    [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null || true
    socket="kzb-status-$$-$1"
    tmux -L "$socket" -f /dev/null new-session -d -s run -x "$1" -y 50 \
        "cd '$work/bench' && '$writer' --batch --device '$work/board'; echo \"EXIT=\$?\"; sleep 600"
}

fail=0
start 80
wait_for 'フラッシュ書込み'
tmux -L "$socket" resize-window -t run -x 50
wait_for 'EXIT='
echo "--- complete write, narrowed to 50 columns during the flash pass:"
screen | sed '/^$/d'
status_rows=$(screen | grep -c '^\[[# ]*\]' || true)
[ "$status_rows" -eq 1 ] || { echo "FAIL: $status_rows status rows on the screen; redraws left lines behind"; fail=1; }
screen | grep -q '^\[#*\] 100%  written$' || { echo "FAIL: the last status line does not say 'written'"; fail=1; }
screen | grep -q 'EXIT=0' || { echo "FAIL: the write failed"; fail=1; }

start 50
wait_for 'フラッシュ' # 書込み is cut off in 50 columns
tmux -L "$socket" send-keys -t run C-c
wait_for 'EXIT='
echo "--- Ctrl-C during the flash pass, 50 columns:"
screen | sed '/^$/d'
screen | grep -q '^kzbwriter: Interrupted' || { echo "FAIL: the interruption's message does not start a line"; fail=1; }
screen | grep -q 'EXIT=130' || { echo "FAIL: the run did not end with 130"; fail=1; }
status_rows=$(screen | grep -c '^\[[# ]*\]' || true)
[ "$status_rows" -eq 1 ] || { echo "FAIL: $status_rows status rows on the screen"; fail=1; }
exit $fail
