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

# await_line PID FILE PATTERN SECONDS WHAT: waits until FILE has a line that
# matches PATTERN (grep's), while the process PID runs; the case fails, saying
# WHAT it waited for, when the process ends first or SECONDS pass.
await_line() {
    local pid="$1" file="$2" pattern="$3" seconds="$4" what="$5"
    local deadline=$((SECONDS + seconds))
    until grep -qs -- "$pattern" "$file"; do
        kill -0 "$pid" 2>/dev/null || fail "ended before $what"
        ((SECONDS < deadline)) || fail "no $what within $seconds s"
        sleep 0.05
    done
}

# begin_case NAME FILE_PATTERN...: a temporary WORK_DIR for the case and a
# PIDS list for what it starts; both are gone when the script ends, passed or
# not. fail REASON then says which case failed and why, shows the last lines
# of the case's files that match the patterns (relative to WORK_DIR), and
# ends the script.
begin_case() {
    CASE_LABEL="$1"
    shift
    CASE_FILES=("$@")
    WORK_DIR="$(mktemp -d)"
    PIDS=()
    trap end_case EXIT
}

end_case() {
    local pid
    for pid in "${PIDS[@]}"; do
        end_process "$pid"
    done
    rm -rf "$WORK_DIR"
}

fail() {
    local pattern files=()
    echo "FAIL ($CASE_LABEL): $*"
    for pattern in "${CASE_FILES[@]}"; do
        files+=("$WORK_DIR"/$pattern)
    done
    show_files 40 "${files[@]}"
    exit 1
}

# run_case: the case's function, case_NAME, then PASS; a name with no such
# function fails rather than passing without a check.
run_case() {
    declare -F "case_$CASE_LABEL" >/dev/null || fail "no case named $CASE_LABEL"
    "case_$CASE_LABEL"
    echo "PASS ($CASE_LABEL)"
}
