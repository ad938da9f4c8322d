#!/usr/bin/env bash
# End-to-end cases of the headless server: the real velko-push-server, copied
# into a temporary folder (its log lands there), driven by velko-sim over
# loopback. Run it inside a network namespace of its own (own_network.sh), so
# that port 8442 is free whatever else runs on the machine.
#   run_console_e2e.sh CASE PATH/TO/velko-push-server PATH/TO/velko-sim
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$(realpath "$2")"
readonly SIM="$(realpath "$3")"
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

# start_server NAME ARGS...: starts a copy in $WORK_DIR (output in NAME.out and
# NAME.err) and waits until it has logged its opening; sets SERVER_PID.
start_server() {
    local name="$1"
    shift
    (cd "$WORK_DIR" && exec ./velko-push-server "$@" >"$name.out" 2>"$name.err") &
    SERVER_PID=$!
    SERVER_PIDS+=("$SERVER_PID")
    local deadline=$((SECONDS + 15))
    until grep -qs "Socket succesfully open, waiting for connection" "$WORK_DIR/$name.out"; do
        alive "$SERVER_PID" || fail "$name ended before it opened its port"
        ((SECONDS < deadline)) || fail "$name did not open its port within 15 s"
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
    echo "$output"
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
    for arguments in "--port 70000" "--bogus" "--bind 1.2.3" "--adapter no-such-adapter" \
        "--adapter lo --bind 127.0.0.1" "--log-max-size 0" "--log-keep many" "--install-service"; do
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

case_bind_and_port() {
    start_server server --bind 127.0.0.1 --port 9555
    sim_push "1 requests, 1 exact" --nad 7 --server 127.0.0.1:9555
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
    if [[ -z "${VELKO_MOUNT_NAMESPACE:-}" ]]; then
        # A mount namespace of its own, so the small file system is nobody else's.
        if ! unshare -m true 2>/dev/null; then
            echo "SKIP ($CASE_NAME): cannot create a mount namespace here"
            exit $SKIP
        fi
        rm -rf "$WORK_DIR"
        VELKO_MOUNT_NAMESPACE=1 exec unshare -m bash "$0" "$CASE_NAME" "$SERVER_BINARY" "$SIM"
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
    start_server server --log
    # Take every free block, then give back one: the log has room for a few
    # cycles' lines and then meets a full disk in the middle of a batch.
    dd if=/dev/zero of="$WORK_DIR/filler" bs=4096 2>/dev/null
    truncate -s -4096 "$WORK_DIR/filler"
    sim_push "40 requests, 40 exact" --nad 60 --count 40 --interval 10
    rm -f "$WORK_DIR/filler"
    sim_push "3 requests, 3 exact" --nad 61 --count 3 --interval 10
    stop_server "$SERVER_PID" TERM
    expect_whole_lines "$WORK_DIR/VelkoPushServer.log"
    grep -q "nad 61" "$WORK_DIR/VelkoPushServer.log" || fail "nothing was logged once there was room"
    expect_shutdown_lines "$WORK_DIR/VelkoPushServer.log"
}

WORK_DIR="$(mktemp -d)"
trap cleanup EXIT
trap 'exit 1' INT TERM
cp "$SERVER_BINARY" "$WORK_DIR/velko-push-server"
case "$CASE_NAME" in
push_and_sigterm | sigint_and_sighup | stop_during_a_cycle | port_in_use_exits_1 | \
    bad_arguments_exit_2 | bind_and_port | named_pipe_log | full_disk_log)
    "case_$CASE_NAME"
    ;;
*) fail "unknown case" ;;
esac
echo "PASS ($CASE_NAME)"
