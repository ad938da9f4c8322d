# Sourced by the end-to-end scripts: what each of them does with the processes
# it started and the files they wrote, on failure and on every exit.

# end_process PID: a process this script started, if it is still running, is
# killed and reaped, so nothing it started outlives the test.
end_process() {
    [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null || return 0
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

# show_files LINES FILE...: the last LINES lines of each file that exists, with
# CR and other control characters made visible.
show_files() {
    local lines="$1" file
    shift
    for file in "$@"; do
        [[ -f "$file" ]] || continue
        echo "--- $(basename "$file"):"
        cat -A "$file" | tail -"$lines"
    done
}

# await_exit PID SECONDS: true once a process this script started has ended
# within SECONDS and been reaped; its exit code is then in EXIT_CODE.
await_exit() {
    local pid="$1" tenths=$(($2 * 10)) i
    for ((i = 0; i < tenths; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && return 1
    wait "$pid"
    EXIT_CODE=$?
    return 0
}
