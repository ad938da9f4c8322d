#!/usr/bin/env bash
# The headless server's Windows build under Wine, end to end: started with
# --log in a folder of its own, it answers the Linux velko-sim at 127.0.0.1:8442
# and stops in order on Ctrl+C (Wine turns SIGINT into the console's Ctrl+C).
# Then again with its standard output closed by the reader (| head -n 1): it
# goes on answering and logging, and still stops in order.
# Everything runs in a network namespace of its own, wineserver included,
# because Wine's sockets are made by its server.
#   wine_console.sh BITS BUILD_DIR LOADER LINUX_SIM
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/case_under_wine.sh"

WORK_DIR="$(mktemp -d)"
SERVER_PID=""
READER_PID=""

fail() {
    echo "FAIL (wine_console, $BITS-bit): $*"
    show_files 30 "$WORK_DIR"/server.out "$WORK_DIR"/server.err "$WORK_DIR"/VelkoPushServer.log
    exit 1
}

cleanup() {
    end_process "$SERVER_PID"
    end_process "$READER_PID"
    "$WINESERVER" -k >/dev/null 2>&1
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# start_server OUTPUT WATCHED: the program with --log, its standard output to
# OUTPUT; waits until the file WATCHED shows the port open.
start_server() {
    local output="$1" watched="$2"
    (cd "$WORK_DIR" && exec "$LOADER" velko-push-server.exe --log >"$output" 2>server.err) &
    SERVER_PID=$!
    await_line "$SERVER_PID" "$WORK_DIR/$watched" "Socket succesfully open, waiting for connection" \
        60 "port 8442 open"
}

# stop_server: Ctrl+C, then it must end by itself with exit code 0.
stop_server() {
    kill -INT "$SERVER_PID"
    await_exit "$SERVER_PID" 10 || fail "still running 10 s after Ctrl+C"
    SERVER_PID=""
    ((EXIT_CODE == 0)) || fail "exit code $EXIT_CODE after Ctrl+C, expected 0"
}

cp "$BUILD_DIR/bin/velko-push-server.exe" "$WORK_DIR/" || fail "no velko-push-server.exe"
start_server server.out server.out

output="$("$SIM" push --nad 12 --count 2 --interval 50 2>&1)" || fail "velko-sim: $output"
echo "$output"
grep -q "2 requests, 2 exact" <<<"$output" || fail "the requests were not exact"
output="$("$SIM" push --nad 13 --reply nak 2>&1)" || fail "velko-sim: $output"
grep -q "1 requests, 1 exact" <<<"$output" || fail "the request after a NAK was not exact"

stop_server

log="$WORK_DIR/VelkoPushServer.log"
messages="$(cut -c25- "$log")"
expected=$'Connection received from ip 127.0.0.1, port [0-9]+, nad 13\r
Write data request sent, value 1\r
Nak received, connection finished\r
Waiting for connection\r
Server shutdown\r
'"$HYPHENS"$'\r'
[[ "$(tail -n 6 <<<"$messages")" =~ ^$expected$ ]] || fail "the log does not end with the NAK cycle and the shutdown lines"
[[ "$(grep -c $'Ack received, connection finished\r$' "$log")" == 2 ]] || fail "not two ACK cycles in the log"
grep -q "nad 13" "$WORK_DIR/server.out" || fail "the log lines were not printed"

rm -f "$log"
mkfifo "$WORK_DIR/stdout.pipe"
head -n 1 <"$WORK_DIR/stdout.pipe" >"$WORK_DIR/head.out" &
READER_PID=$!
start_server stdout.pipe VelkoPushServer.log
wait "$READER_PID"
READER_PID=""
output="$("$SIM" push --nad 14 --count 3 --interval 20 2>&1)" || fail "velko-sim with stdout closed: $output"
grep -q "3 requests, 3 exact" <<<"$output" || fail "not every push answered with stdout closed"
stop_server
[[ "$(grep -c "nad 14" "$log")" == 3 ]] || fail "not every push logged with stdout closed"
[[ "$(tail -n 2 "$log" | cut -c25-)" == $'Server shutdown\r\n'"$HYPHENS"$'\r' ]] ||
    fail "the log does not end with the shutdown lines after stdout closed"
echo "PASS (wine_console, $BITS-bit)"
