#!/usr/bin/env bash
# End-to-end cases: the real window program, started offscreen in a temporary
# folder (so its log file lands there), driven by velko-sim over loopback at
# the program's fixed port 8442.
#   run_e2e.sh CASE PATH/TO/VelkoPushServer PATH/TO/velko-sim
# Exit 0 pass, 1 fail, 77 skipped (port 8442 taken by something else).
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$2"
readonly SIM="$3"
readonly SKIP=77
readonly START_TIMEOUT_S=15

# 8442 is 20FA in the kernel's socket tables, IPv4 and IPv6 alike.
port_8442_bound() {
    awk 'FNR > 1 { split($2, local, ":"); if (local[2] == "20FA") found = 1 }
         END { exit !found }' /proc/net/udp /proc/net/udp6 2>/dev/null
}

fail() {
    echo "FAIL ($CASE_NAME): $*"
    echo "--- program output:"
    cat "$WORK_DIR/program.out" 2>/dev/null
    exit 1
}

server_alive() {
    kill -0 "$SERVER_PID" 2>/dev/null
}

stop_server() {
    if [[ -n "${SERVER_PID:-}" ]] && server_alive; then
        kill -TERM "$SERVER_PID" 2>/dev/null
        for _ in $(seq 50); do
            server_alive || break
            sleep 0.1
        done
        kill -KILL "$SERVER_PID" 2>/dev/null
        wait "$SERVER_PID" 2>/dev/null
    fi
    rm -rf "$WORK_DIR"
}

start_server() {
    cp "$SERVER_BINARY" "$WORK_DIR/VelkoPushServer"
    (cd "$WORK_DIR" && QT_QPA_PLATFORM=offscreen exec ./VelkoPushServer >program.out 2>&1) &
    SERVER_PID=$!
    local deadline=$((SECONDS + START_TIMEOUT_S))
    until port_8442_bound; do
        server_alive || fail "the program ended before it opened port 8442"
        ((SECONDS < deadline)) || fail "port 8442 not open within ${START_TIMEOUT_S} s"
        sleep 0.05
    done
    # Binding comes just before the program starts listening; give it a moment.
    sleep 0.3
}

# sim_push EXPECTED_TEXT ARGS...: runs velko-sim push, which must succeed and
# print the expected text.
sim_push() {
    local expected="$1"
    shift
    local output
    output="$("$SIM" push "$@" 2>&1)"
    local status=$?
    echo "$output"
    ((status == 0)) || fail "velko-sim push $* exited with $status"
    grep -q -- "$expected" <<<"$output" || fail "velko-sim push $* did not report \"$expected\""
}

case_first_push_ack() {
    sim_push "request after .* from 127.0.0.1:8442, exact; reply ack sent" --nad 12
}

case_nak_and_timeout_then_ack() {
    # After a NAK the cycle ends at once, so a push 100 ms later is answered.
    sim_push "2 requests, 2 exact" --nad 20 --reply nak --count 2 --interval 100
    # Unanswered, the program waits 1000 ms; the next push comes after that.
    sim_push "2 requests, 2 exact" --nad 21 --reply none --count 2 --interval 1300
    # A push inside that wait would be taken as the reply; let the second wait end.
    sleep 1.3
    sim_push "1 requests, 1 exact" --nad 22
}

case_noise_then_push() {
    local output
    output="$("$SIM" noise --count 3000 --seed 7 --rate 20000 2>&1)" || fail "velko-sim noise failed"
    echo "$output"
    grep -q "noise: 3000 datagrams.* 0 send failures" <<<"$output" || fail "the noise was not all sent"
    server_alive || fail "the program died under the noise"
    # Should noise ever form a frame the program accepts, its cycle ends after 1000 ms.
    sleep 1.1
    sim_push "3 requests, 3 exact" --nad 30 --count 3 --interval 50
    server_alive || fail "the program is gone after the pushes"
}

if port_8442_bound; then
    echo "SKIP ($CASE_NAME): UDP port 8442 is already in use on this machine"
    exit $SKIP
fi
WORK_DIR="$(mktemp -d)"
SERVER_PID=""
trap stop_server EXIT
trap 'exit 1' INT TERM
start_server
case "$CASE_NAME" in
first_push_ack) case_first_push_ack ;;
nak_and_timeout_then_ack) case_nak_and_timeout_then_ack ;;
noise_then_push) case_noise_then_push ;;
*) fail "unknown case" ;;
esac
server_alive || fail "the program ended during the case"
echo "PASS ($CASE_NAME)"
