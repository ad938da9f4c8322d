#!/usr/bin/env bash
# End-to-end cases of the headless server: the real velko-push-server, copied
# into a temporary folder (its log lands there), driven by velko-sim over
# loopback. Run it inside a network namespace of its own (own_network.sh), so
# that port 8442 is free whatever else runs on the machine.
#   run_console_e2e.sh CASE PATH/TO/velko-push-server PATH/TO/velko-sim [PATH/TO/STOP_AT_LOAD.so]
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$(realpath "$2")"
readonly SIM="$(realpath "$3")"
readonly STOP_AT_LOAD="$(realpath "${4:-/nonexistent}" 2>/dev/null)"
readonly SKIP=77
readonly HYPHENS="-----------------------------------------------"
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"

fail() {
    echo "FAIL ($CASE_NAME): $*"
    show_files 40 "$WORK_DIR"/*.out "$WORK_DIR"/*.err "$WORK_DIR"/VelkoPushServer.log
    exit 1
}

alive() {
    kill -0 "$1" 2>/dev/null
}

# Every server this case started is gone when it ends, passed or not.
SERVER_PIDS=()
cleanup() {
    for pid in "${SERVER_PIDS[@]}"; do
        end_process "$pid"
    done
    if [[ -n "${MOUNTED:-}" ]]; then
        umount "$MOUNTED" 2>/dev/null
    fi
    rm -rf "$WORK_DIR"
}

# launch_server NAME OUTPUT WATCHED ARGS...: starts a copy in $WORK_DIR with its
# standard output to OUTPUT (errors in NAME.err) and waits until the file
# WATCHED shows its opening; sets SERVER_PID.
launch_server() {
    local name="$1" output="$2" watched="$3"
    shift 3
    (cd "$WORK_DIR" && exec ./velko-push-server "$@" >"$output" 2>"$name.err") &
    SERVER_PID=$!
    SERVER_PIDS+=("$SERVER_PID")
    await_line "$SERVER_PID" "$WORK_DIR/$watched" "Socket succesfully open, waiting for connection" \
        15 "$name's open port"
}

# start_server NAME ARGS...: output in NAME.out, watched there.
start_server() {
    local name="$1"
    shift
    launch_server "$name" "$name.out" "$name.out" "$@"
}

# wait_for_line FILE PATTERN WHAT: waits up to 10 s for a line in FILE.
wait_for_line() {
    local file="$1" pattern="$2" what="$3" deadline=$((SECONDS + 10))
    until grep -qs -- "$pattern" "$file"; do
        ((SECONDS < deadline)) || fail "$what"
        sleep 0.05
    done
}

# stop_server PID SIGNAL: the server must end by itself, with exit code 0.
stop_server() {
    local pid="$1" signal="$2" status
    kill "-$signal" "$pid"
    for _ in $(seq 100); do
        alive "$pid" || break
        sleep 0.05
    done
    alive "$pid" && fail "still running 5 s after SIG$signal"
    wait "$pid"
    status=$?
    ((status == 0)) || fail "exit code $status after SIG$signal, expected 0"
}

# sim_push EXPECTED_TEXT ARGS...
sim_push() {
    local expected="$1" output status
    shift
    output="$("$SIM" push "$@" 2>&1)"
    status=$?
    # Each push's line only when something is wrong; else the summary.
    if ((status == 0)) && grep -q -- "$expected" <<<"$output"; then
        tail -n 1 <<<"$output"
    else
        echo "$output"
    fi
    ((status == 0)) || fail "velko-sim push $* exited with $status"
    grep -q -- "$expected" <<<"$output" || fail "velko-sim push $* did not report \"$expected\""
}

# The log's last lines must be the shutdown lines, each ending in CR LF.
expect_shutdown_lines() {
    local file="$1"
    [[ -f "$file" ]] || fail "no log file"
    local tail
    tail="$(tail -n 2 "$file" | cut -c25-)"
    [[ "$tail" == $'Server shutdown\r\n'"$HYPHENS"$'\r' ]] || fail "the log does not end with the shutdown lines"
}

# Every line of the log: a whole stamp, a message, CR LF; none runs into another.
expect_whole_lines() {
    local file="$1" bad
    bad="$(grep -c -v -a -E $'^[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [^\r]*\r$' "$file")"
    ((bad == 0)) || fail "$bad torn or merged lines in the log"
    if grep -a -q -E '[0-9]{2}\.[0-9]{2}\.[0-9]{4} .*[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:' "$file"; then
        fail "a line holds two stamps"
    fi
    [[ -z "$(tail -c 2 "$file" | tr -d '\r\n')" ]] || fail "the log does not end with a line end"
}

# enter_small_file_system: re-runs this case in a mount namespace of its own
# with $WORK_DIR a tmpfs just larger than the program, so that the files
# written there soon meet a full disk; exits 77 where that cannot be made.
enter_small_file_system() {
    if [[ -z "${VELKO_MOUNT_NAMESPACE:-}" ]]; then
        # A mount namespace of its own, so the small file system is nobody else's.
        if ! unshare -m true 2>/dev/null; then
            echo "SKIP ($CASE_NAME): cannot create a mount namespace here"
            exit $SKIP
        fi
        rm -rf "$WORK_DIR"
        VELKO_MOUNT_NAMESPACE=1 exec unshare -m bash "$0" "$CASE_NAME" "$SERVER_BINARY" "$SIM" \
            "$STOP_AT_LOAD"
    fi
    local size
    size=$(($(stat -c %s "$WORK_DIR/velko-push-server") + 64 * 1024))
    rm -f "$WORK_DIR/velko-push-server"
    mount -t tmpfs -o "size=$size" tmpfs "$WORK_DIR" 2>/dev/null || {
        echo "SKIP ($CASE_NAME): cannot mount a tmpfs here"
        exit $SKIP
    }
    MOUNTED="$WORK_DIR"
    cp "$SERVER_BINARY" "$WORK_DIR/velko-push-server"
}

# fill_the_disk: takes every free block, then gives back one, so the next
# few kilobytes written fit and then a write meets a full disk.
fill_the_disk() {
    dd if=/dev/zero of="$WORK_DIR/filler" bs=4096 2>/dev/null
    truncate -s -4096 "$WORK_DIR/filler"
}

case_push_and_sigterm() {
    start_server server --log
    grep -q "IP address .*, port 8442$" "$WORK_DIR/server.out" || fail "not listening at 8442"
    sim_push "2 requests, 2 exact" --nad 12 --count 2 --interval 50
    stop_server "$SERVER_PID" TERM
    grep -q "Connection received from ip 127.0.0.1, port [0-9]*, nad 12$" "$WORK_DIR/server.out" ||
        fail "the push is not printed"
    [[ "$(grep -c 'Write data request sent, value 1' "$WORK_DIR/server.out")" == 2 ]] ||
        fail "not every line printed"
    grep -q "^[0-9.]* [0-9:.]* $HYPHENS$" "$WORK_DIR/server.out" || fail "shutdown not printed"
    expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
    expect_whole_lines "$WORK_DIR/VelkoPushServer.log"
}

# SIGINT (Ctrl+C) and SIGHUP (the terminal closed) stop it as SIGTERM does.
case_sigint_and_sighup() {
    local signal
    for signal in INT HUP; do
        rm -f "$WORK_DIR/VelkoPushServer.log"
        start_server "server-$signal" --log
        stop_server "$SERVER_PID" "$signal"
        expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
    done
}

# Stopped while a request waits for its reply: the cycle times out first.
case_stop_during_a_cycle() {
    start_server server --log
    "$SIM" push --nad 40 --reply none --timeout 2000 >"$WORK_DIR/sim.out" 2>&1 &
    local sim=$!
    local deadline=$((SECONDS + 10))
    until grep -q "Write data request sent" "$WORK_DIR/server.out"; do
        ((SECONDS < deadline)) || fail "the push was not answered"
        sleep 0.02
    done
    local started=$EPOCHREALTIME
    stop_server "$SERVER_PID" TERM
    wait "$sim"
    local took
    took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
    ((took >= 500)) || fail "stopped after $took ms, before the cycle's time-out"
    local last
    last="$(tail -n 4 "$WORK_DIR/VelkoPushServer.log" | cut -c25- | tr -d '\r')"
    [[ "$last" == $'Timeout, connection finished\nWaiting for connection\nServer shutdown\n'"$HYPHENS" ]] ||
        fail "the cycle did not complete before the shutdown lines"
}

case_port_in_use_exits_1() {
    start_server holder
    (cd "$WORK_DIR" && ./velko-push-server >second.out 2>second.err)
    local status=$?
    ((status == 1)) || fail "exit code $status with the port taken, expected 1"
    [[ "$(wc -l <"$WORK_DIR/second.err")" == 1 ]] || fail "not a one-line message"
    grep -q "cannot open UDP port 8442" "$WORK_DIR/second.err" || fail "the message does not say why"
    stop_server "$SERVER_PID" TERM
}

case_bad_arguments_exit_2() {
    local arguments status
    for arguments in "--port 70000" "--bogus" "--bind 1.2.3" "--bind 1.2.3.4.5" \
        "--adapter no-such-adapter" "--adapter lo --bind 127.0.0.1" "--bind 127.0.0.1 --bind 127.0.0.1" \
        "--log --log" "--log-max-size 0" "--log-keep many" "--log-file" "--install-service"; do
        # shellcheck disable=SC2086
        (cd "$WORK_DIR" && ./velko-push-server $arguments >bad.out 2>bad.err)
        status=$?
        ((status == 2)) || fail "exit code $status for \"$arguments\", expected 2"
        [[ "$(wc -l <"$WORK_DIR/bad.err")" == 1 ]] || fail "not a one-line message for \"$arguments\""
        [[ ! -s "$WORK_DIR/bad.out" ]] || fail "\"$arguments\" printed log lines"
    done
    (cd "$WORK_DIR" && ./velko-push-server --help >help.out 2>&1) || fail "--help failed"
    grep -q -- "--adapter NAME" "$WORK_DIR/help.out" || fail "--help does not list the options"
}

# Bound to one address, given with leading zeros, it shows that address, not
# the host's. The address is on an adapter of this namespace's own (a pair of
# virtual ends that lead nowhere else).
case_bind_and_port() {
    if ! ip link add velko0 type veth peer name velko1 2>/dev/null; then
        echo "SKIP ($CASE_NAME): cannot add a virtual adapter here"
        exit $SKIP
    fi
    ip address add 10.77.0.1/24 dev velko0 && ip link set velko0 up && ip link set velko1 up ||
        fail "cannot set up the virtual adapter"
    start_server server --bind 010.077.000.001 --port 9555
    grep -q "IP address 10.77.0.1, port 9555$" "$WORK_DIR/server.out" ||
        fail "the bound address is not the one shown"
    sim_push "1 requests, 1 exact" --nad 7 --server 10.77.0.1:9555 --allow-remote
    stop_server "$SERVER_PID" TERM
}

# A named pipe at the log's path: nothing waits for a reader, pushes are
# answered, and the stop is prompt.
case_named_pipe_log() {
    mkfifo "$WORK_DIR/VelkoPushServer.log"
    start_server server --log
    sim_push "3 requests, 3 exact" --nad 50 --count 3 --interval 20
    stop_server "$SERVER_PID" TERM
    [[ -p "$WORK_DIR/VelkoPushServer.log" ]] || fail "the named pipe was replaced"
}

# The log on a full file system: a line that does not fit is lost whole, and
# once there is room again the next line starts on a line of its own.
case_full_disk_log() {
    enter_small_file_system
    start_server server --log
    # The log has room for a few cycles' lines and then meets a full disk in
    # the middle of a batch.
    fill_the_disk
    sim_push "40 requests, 40 exact" --nad 60 --count 40 --interval 10
    rm -f "$WORK_DIR/filler"
    sim_push "3 requests, 3 exact" --nad 61 --count 3 --interval 10
    stop_server "$SERVER_PID" TERM
    expect_whole_lines "$WORK_DIR/VelkoPushServer.log"
    grep -q "nad 61" "$WORK_DIR/VelkoPushServer.log" || fail "nothing was logged once there was room"
    expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
}

# Standard output to a pipe whose reader never reads: the log file and the
# cycle go on, and SIGTERM still stops it in order and at once. While the
# reader reads again, one line says how many lines it missed.
case_stalled_stdout() {
    local held reader
    mkfifo "$WORK_DIR/stdout.pipe"
    # Holds the pipe open for reading without ever reading it.
    exec {held}<>"$WORK_DIR/stdout.pipe"
    launch_server server stdout.pipe VelkoPushServer.log --log
    # Far more lines than the pipe and the echo's queue hold.
    sim_push "2000 requests, 2000 exact" --nad 20 --count 2000 --interval 0 --timeout 1000
    local deadline=$((SECONDS + 10))
    until [[ "$(grep -c 'Ack received' "$WORK_DIR/VelkoPushServer.log")" == 2000 ]]; do
        ((SECONDS < deadline)) || fail "the log file stopped while stdout stalled"
        sleep 0.05
    done

    cat <&"$held" >"$WORK_DIR/drained.out" &
    reader=$!
    SERVER_PIDS+=("$reader")
    sim_push "1 requests, 1 exact" --nad 21
    wait_for_line "$WORK_DIR/drained.out" "nad 21" "the push after the stall was not printed"
    grep -q "^[0-9.]* [0-9:.]* [0-9]* lines dropped here: standard output was not taking them$" \
        "$WORK_DIR/drained.out" || fail "no line says how many lines were dropped"
    end_process "$reader"

    # Stalled again, then stopped.
    sim_push "400 requests, 400 exact" --nad 22 --count 400 --interval 1
    stop_server "$SERVER_PID" TERM
    expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
    [[ "$(grep -c 'nad 22' "$WORK_DIR/VelkoPushServer.log")" == 400 ]] ||
        fail "the log file missed lines while stdout stalled"
}

# Standard output closed by its reader (| head -n 1): the server goes on
# serving and logging, as if its output were a null device.
case_closed_stdout() {
    local reader
    mkfifo "$WORK_DIR/stdout.pipe"
    head -n 1 <"$WORK_DIR/stdout.pipe" >"$WORK_DIR/head.out" &
    reader=$!
    SERVER_PIDS+=("$reader")
    launch_server server stdout.pipe VelkoPushServer.log --log
    wait "$reader"
    grep -q "Server started" "$WORK_DIR/head.out" || fail "the reader did not get the first line"
    sim_push "3 requests, 3 exact" --nad 30 --count 3 --interval 20
    stop_server "$SERVER_PID" TERM
    [[ "$(grep -c 'nad 30' "$WORK_DIR/VelkoPushServer.log")" == 3 ]] || fail "not every push logged"
    expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
}

# Standard output on a full file system: a line that is cut short is not
# continued by another line; once there is room, one line says how many
# lines were dropped and the lines that follow are whole.
case_full_disk_stdout() {
    enter_small_file_system
    start_server server
    fill_the_disk
    sim_push "40 requests, 40 exact" --nad 60 --count 40 --interval 10
    rm -f "$WORK_DIR/filler"
    sim_push "3 requests, 3 exact" --nad 61 --count 3 --interval 10
    stop_server "$SERVER_PID" TERM
    local output="$WORK_DIR/server.out"
    if grep -a -q -E '[0-9]{2}\.[0-9]{2}\.[0-9]{4} .*[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:' "$output"; then
        fail "a line holds two stamps"
    fi
    grep -q "lines dropped here" "$output" || fail "no line says how many lines were dropped"
    # From the notice on, every line is whole.
    local bad
    bad="$(sed -n '/lines dropped here/,$p' "$output" |
        grep -c -v -a -E '^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} .+$')"
    ((bad == 0)) || fail "$bad torn lines after the notice"
    [[ "$(grep -c 'nad 61$' "$output")" == 3 ]] || fail "the pushes after the full disk were not printed"
}

# A stop request sent before main runs (from a library's initialiser) neither
# kills it half-started nor is lost: it opens its port, then stops in order.
case_stop_during_start_up() {
    [[ -f "$STOP_AT_LOAD" ]] || fail "no stop_at_load library given"
    local signal pid status
    for signal in TERM INT HUP; do
        rm -f "$WORK_DIR/VelkoPushServer.log"
        # A sanitizer runtime would otherwise insist on being loaded first.
        (cd "$WORK_DIR" && VELKO_STOP_AT_LOAD=$signal LD_PRELOAD="$STOP_AT_LOAD" \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            exec ./velko-push-server --log >"start-$signal.out" 2>"start-$signal.err") &
        pid=$!
        SERVER_PIDS+=("$pid")
        for _ in $(seq 200); do
            alive "$pid" || break
            sleep 0.05
        done
        alive "$pid" && fail "SIG$signal at load: still running after 10 s"
        wait "$pid"
        status=$?
        ((status == 0)) || fail "SIG$signal at load: exit code $status, expected 0"
        local messages
        messages="$(cut -c25- "$WORK_DIR/VelkoPushServer.log" | tr -d '\r')"
        [[ "$messages" =~ ^"Server started"$'\n'"IP address "[0-9.]*", port 8442"$'\n'"Socket succesfully open, waiting for connection"$'\n'"Server shutdown"$'\n'"$HYPHENS"$ ]] ||
            fail "SIG$signal at load: the log is not the start-up lines, then the shutdown lines"
    done
}

# --log-file: the log where an installed copy can write, given relative and
# with blanks, in a folder that is not there yet; nothing lands beside the
# program, and the log rotates there as it does beside it.
case_log_file_elsewhere() {
    local log="$WORK_DIR/logs/plant floor/plant.log" options
    options=(--log --log-file "logs/plant floor/plant.log" --log-max-size 1 --log-keep 2)
    launch_server first first.out first.out "${options[@]}"
    sim_push "1 requests, 1 exact" --nad 70
    stop_server "$SERVER_PID" TERM
    expect_shutdown_lines "$log"
    [[ ! -e "$WORK_DIR/VelkoPushServer.log" ]] || fail "a log was written beside the program"

    # Old lines up to just under 1 MiB: the next run's pushes take it past the cap.
    awk -v size="$(stat -c %s "$log")" 'BEGIN {
        while (size < 1048576 - 600) {
            line = sprintf("14.12.2026 08:00:00.000 old line %06d", ++n)
            printf "%s\r\n", line
            size += length(line) + 2
        } }' >>"$log"
    launch_server second second.out second.out "${options[@]}"
    sim_push "5 requests, 5 exact" --nad 71 --count 5 --interval 20
    stop_server "$SERVER_PID" TERM
    local old="$WORK_DIR/logs/plant floor/plant.1.log"
    [[ -f "$old" ]] || fail "the full log was not rotated to plant.1.log beside it"
    (($(stat -c %s "$old") <= 1048576)) || fail "the rotated log is past the cap"
    head -n 1 "$old" | grep -q " Server started"$'\r$' || fail "the rotated log is not the first run's"
    grep -q "old line" "$log" && fail "the fresh log holds the old lines"
    grep -q "nad 71" "$log" || fail "the fresh log does not hold the pushes after the rotation"
    expect_whole_lines "$old"
    expect_whole_lines "$log"
    expect_shutdown_lines "$log"
    [[ ! -e "$WORK_DIR/VelkoPushServer.log" ]] || fail "a log was written beside the program"
}

WORK_DIR="$(mktemp -d)"
trap cleanup EXIT
trap 'exit 1' INT TERM
cp "$SERVER_BINARY" "$WORK_DIR/velko-push-server"
case "$CASE_NAME" in
push_and_sigterm | sigint_and_sighup | stop_during_a_cycle | port_in_use_exits_1 | \
    bad_arguments_exit_2 | bind_and_port | named_pipe_log | full_disk_log | stalled_stdout | \
    closed_stdout | full_disk_stdout | stop_during_start_up | log_file_elsewhere)
    "case_$CASE_NAME"
    ;;
*) fail "unknown case" ;;
esac
echo "PASS ($CASE_NAME)"
