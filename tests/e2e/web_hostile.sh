#!/usr/bin/env bash
# The web face against hostile clients, one probe a case (tests/e2e/web_hostile.py):
# a good client is served within 1 s all the while, velko-sim's pushes are
# answered exactly meanwhile, and the server's resident memory never passes
# 64 MiB. Run in a network namespace of its own (own_network.sh).
#   web_hostile.sh CASE PATH/TO/velko-push-server PATH/TO/velko-sim
# Exit 0 pass, 1 fail.
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$(realpath "$2")"
readonly SIM="$(realpath "$3")"
readonly HERE="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
readonly MAX_RSS_KIB=$((64 * 1024))
source "$HERE/process_support.sh"
# Bound beyond loopback the face checks no Host and says who may read it.
HTTP_ADDRESS=127.0.0.1
[[ "$CASE_NAME" == open_bind ]] && HTTP_ADDRESS=0.0.0.0

begin_case "$CASE_NAME" '*.out' '*.err'

"$SERVER_BINARY" --bind 127.0.0.1 --port 0 --http "$HTTP_ADDRESS:0" --http-allow-host plant.example \
    >"$WORK_DIR/server.out" 2>"$WORK_DIR/server.err" &
readonly SERVER_PID=$!
PIDS+=("$SERVER_PID")
# The page may be served before the UDP port is open, or after it.
await_line "$SERVER_PID" "$WORK_DIR/server.out" "^Web page at http://" 15 "the server's page"
await_line "$SERVER_PID" "$WORK_DIR/server.out" "IP address .*, port [0-9]*$" 15 "the server's UDP port"
WEB_PORT="$(sed -n 's#^Web page at http://[0-9.]*:\([0-9]*\)/$#\1#p' "$WORK_DIR/server.out")"
UDP_PORT="$(sed -n 's/.*IP address .*, port \([0-9]*\)$/\1/p' "$WORK_DIR/server.out" | head -1)"
[[ -n "$WEB_PORT" && -n "$UDP_PORT" ]] || fail "no web address or UDP port in the output"

if [[ "$CASE_NAME" == open_bind ]]; then
    warning="anyone who can reach 0.0.0.0:$WEB_PORT can read the device list"
    [[ "$(grep -c "$warning" "$WORK_DIR/server.err")" == 1 ]] ||
        fail "no warning on standard error"
    grep -q "^[0-9.]* [0-9:.]* Warning: .*$warning" "$WORK_DIR/server.out" ||
        fail "no warning in the log"
elif grep -q "anyone who can reach" "$WORK_DIR/server.out" "$WORK_DIR/server.err"; then
    fail "a warning on a loopback bind"
fi

# The live clients that do not read need a stream that fills: a thousand
# devices make each one's first event a quarter of a megabyte.
if [[ "$CASE_NAME" == live_not_reading ]]; then
    "$SIM" fleet --server "127.0.0.1:$UDP_PORT" --controllers 1000 --rate 1000 --duration 2 \
        >"$WORK_DIR/fleet.out" 2>&1 || fail "velko-sim fleet: $(tail -5 "$WORK_DIR/fleet.out")"
fi

# Pushes all through the probe: every request must come, exactly as awaited.
"$SIM" push --server "127.0.0.1:$UDP_PORT" --nad 31 --count 100 --interval 100 \
    >"$WORK_DIR/sim.out" 2>&1 &
readonly SIM_PID=$!
PIDS+=("$SIM_PID")

# The peak of the server's resident memory, from the kernel's own record.
peak_rss_kib() {
    sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$SERVER_PID/status"
}

python3 "$HERE/web_hostile.py" "$CASE_NAME" 127.0.0.1 "$WEB_PORT" >"$WORK_DIR/probe.out" 2>&1 ||
    fail "the probe: $(cat "$WORK_DIR/probe.out")"
cat "$WORK_DIR/probe.out"

await_exit "$SIM_PID" 30 || fail "velko-sim did not end"
((EXIT_CODE == 0)) || fail "velko-sim: $(cat "$WORK_DIR/sim.out")"
grep -q "100 requests, 100 exact" "$WORK_DIR/sim.out" ||
    fail "the pushes were not all answered exactly: $(cat "$WORK_DIR/sim.out")"

peak="$(peak_rss_kib)"
echo "peak resident memory: $((peak / 1024)) MiB"
# A sanitizer's own memory is no measure of the server's: there the limit is
# not applied. (Not ldd | grep -q: with pipefail, ldd cut short by grep's
# early exit would fail the pipe, and the limit be applied after all.)
libraries="$(ldd "$SERVER_BINARY")"
if [[ "$libraries" =~ lib[at]san ]]; then
    echo "a sanitizer build: the memory limit is not applied"
else
    ((peak < MAX_RSS_KIB)) || fail "the server's resident memory reached $((peak / 1024)) MiB"
fi

kill -TERM "$SERVER_PID"
await_exit "$SERVER_PID" 10 || fail "still running 10 s after SIGTERM"
((EXIT_CODE == 0)) || fail "exit code $EXIT_CODE after SIGTERM, expected 0"
echo "PASS ($CASE_NAME)"
