# Waiting in a test script for something to happen (a file, a window, a server)
# instead of sleeping a fixed time; sourced by the scripts.
# wait_until SECONDS COMMAND [ARG...]: runs the command every 0.1 s until it
# succeeds (true, at once) or SECONDS have passed (false). The limit is for a fault
# only: give tens of seconds, a loaded machine may be slow.
wait_until() {
    _wait_end=$(($(date +%s) + $1))
    shift
    while ! "$@"; do
        [ "$(date +%s)" -lt "$_wait_end" ] || return 1
        sleep 0.1
    done
}
