#!/usr/bin/env bash
# The web face of the headless server's Windows build under Wine: started with
# --http, it answers the Linux velko-sim at 127.0.0.1:8442 and serves
# /api/status and /metrics over 127.0.0.1 to a client on the Linux side (curl;
# where there is none, as in the emulated machine, a plain request over bash's
# /dev/tcp), refuses POST and stops in order on Ctrl+C. All in a network
# namespace of its own, wineserver included, because Wine's sockets are made
# by its server.
#   wine_web.sh BITS BUILD_DIR LOADER LINUX_SIM
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/case_under_wine.sh"
readonly HTTP_PORT=18080

begin_wine_case wine_web server.out server.err response.txt

# request METHOD PATH: the status line, headers and body into response.txt;
# prints the status code.
request() {
    local method="$1" path="$2" response="$WORK_DIR/response.txt"
    rm -f "$response"
    if command -v curl >/dev/null; then
        curl -s -i -X "$method" --max-time 10 "http://127.0.0.1:$HTTP_PORT$path" >"$response"
    else
        (exec 3<>"/dev/tcp/127.0.0.1/$HTTP_PORT" &&
            printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$method" "$path" >&3 &&
            timeout 10 cat <&3 >"$response") 2>/dev/null
    fi
    head -n 1 "$response" 2>/dev/null | awk '{ print $2 }'
}

# body: what the last response carried after its headers.
body() {
    sed '1,/^\r\?$/d' "$WORK_DIR/response.txt"
}

cp "$BUILD_DIR/bin/velko-push-server.exe" "$WORK_DIR/" || fail "no velko-push-server.exe"
(cd "$WORK_DIR" &&
    exec "$LOADER" velko-push-server.exe --http "$HTTP_PORT" >server.out 2>server.err) &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
deadline=$((SECONDS + 60))
until [[ "$(request GET /api/status)" == 200 ]]; do
    kill -0 "$SERVER_PID" 2>/dev/null || fail "the program ended before it served /api/status"
    ((SECONDS < deadline)) || fail "no /api/status within 60 s"
    sleep 0.2
done

output="$("$SIM" push --nad 12 --count 2 --interval 50 2>&1)" || fail "velko-sim: $output"
grep -q "2 requests, 2 exact" <<<"$output" || fail "the requests were not exact"
output="$("$SIM" push --nad 13 --reply nak 2>&1)" || fail "velko-sim: $output"

[[ "$(request GET /api/status)" == 200 ]] || fail "GET /api/status did not answer 200"
status="$(body)"
grep -q '"socketOpen":true' <<<"$status" || fail "/api/status: the socket is not open: $status"
grep -q '"connectionCount":3' <<<"$status" || fail "/api/status: not 3 connections: $status"
grep -q '"status":"Port 8442 open, waiting for connection"' <<<"$status" ||
    fail "/api/status: not the status line: $status"

[[ "$(request GET /metrics)" == 200 ]] || fail "GET /metrics did not answer 200"
body >"$WORK_DIR/metrics.txt"
grep -q '^velko_pushes_accepted_total 3' "$WORK_DIR/metrics.txt" || fail "/metrics: not 3 pushes"
grep -q '^velko_cycles_total{result="ack"} 2' "$WORK_DIR/metrics.txt" || fail "/metrics: not 2 ACKs"
grep -q '^velko_cycles_total{result="nak"} 1' "$WORK_DIR/metrics.txt" || fail "/metrics: not 1 NAK"
if command -v promtool >/dev/null; then
    promtool check metrics <"$WORK_DIR/metrics.txt" >"$WORK_DIR/promtool.txt" 2>&1 ||
        fail "promtool rejects /metrics: $(cat "$WORK_DIR/promtool.txt")"
fi
[[ "$(request POST /api/status)" == 405 ]] || fail "POST /api/status was not refused with 405"

kill -INT "$SERVER_PID"
await_exit "$SERVER_PID" 10 || fail "still running 10 s after Ctrl+C"
((EXIT_CODE == 0)) || fail "exit code $EXIT_CODE after Ctrl+C, expected 0"
echo "PASS (wine_web, $BITS-bit)"
