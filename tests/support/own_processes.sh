# Servers a test script starts (a display, a window manager with its session bus,
# a terminal server) end with the script, also when it is killed without running
# its traps (kill -9, a test runner's time limit); sourced by the scripts.
# own_processes FOLDER: from now on a watchdog of the script's own waits for the
#   script to end, then ends every group started below, runs the commands given to
#   own_on_end, and removes FOLDER (the script's scratch folder, which keeps both
#   lists).
# own_start COMMAND [ARG...]: starts the command in the background in a process
#   group (a session) of its own, which takes in everything it starts; its pid,
#   which is the group's, in $owned.
# own_on_end COMMAND: a shell command that ends a server that leaves every group
#   (one that makes itself a daemon), for the watchdog.
# own_end_all: ends every group started so far, at once (the script's own end).
own_processes() {
    _own_list="$1/.owned-groups"
    _own_commands="$1/.owned-commands"
    : >"$_own_list"
    : >"$_own_commands"
    # tail --pid waits for the script to go, however it ended.
    setsid sh -c 'tail --pid="$0" -f /dev/null 2>/dev/null
        [ -e "$3" ] || exit 0 # the script ended as usual, and ended its servers
        for group in $(cat "$1" 2>/dev/null); do kill -TERM "-$group" 2>/dev/null; done
        [ ! -s "$2" ] || sh "$2" >/dev/null 2>&1
        sleep 2
        for group in $(cat "$1" 2>/dev/null); do kill -KILL "-$group" 2>/dev/null; done
        rm -rf "$3"' "$$" "$_own_list" "$_own_commands" "$1" </dev/null >/dev/null 2>&1 &
}

own_start() {
    setsid "$@" &
    owned=$!
    echo "$owned" >>"$_own_list"
}

own_on_end() {
    echo "$1" >>"$_own_commands"
}

own_end_all() {
    [ -s "$_own_list" ] || return 0
    for group in $(cat "$_own_list"); do kill -TERM "-$group" 2>/dev/null || true; done
    # The group's first process is the script's child, reaped here; the rest (a
    # session bus, what it started) are given a moment, then made sure of.
    for group in $(cat "$_own_list"); do
        wait "$group" 2>/dev/null || true
        wait_until 10 _own_gone "$group" || kill -KILL "-$group" 2>/dev/null || true
    done
    : >"$_own_list"
}
_own_gone() { ! kill -0 "-$1" 2>/dev/null; }
