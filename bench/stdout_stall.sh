#!/usr/bin/env bash
# velko-push-server with a standard output that nobody reads: its output goes
# to a named pipe that is held open for reading but never read, while velko-sim
# fleet pushes (20 controllers, 1,000 pushes/s in total, 60 s). Every 10 s it
# prints the server's resident memory (VmRSS) and the log file's line count;
# then SIGTERM, with the time the server took to end and its exit code.
# Prints figures only.
#   bench/stdout_stall.sh [BIN_DIR]               (default build/bin)
# Port 8442 must be free: run it under tests/e2e/own_network.sh. STALL_SECONDS
# sets the stretch (default 60).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN_DIR="$(realpath "${1:-$ROOT/build/bin}")"
readonly SECONDS_PUSHING="${STALL_SECONDS:-60}"
source "$ROOT/tests/e2e/process_support.sh"

for program in velko-push-server velko-sim; do
    [[ -x "$BIN_DIR/$program" ]] || { echo "no $program in $BIN_DIR (build it first)"; exit 1; }
done

WORK_DIR="$(mktemp -d)"
SERVER_PID=""
FLEET_PID=""
cleanup() {
    end_process "$FLEET_PID"
    end_process "$SERVER_PID"
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cp "$BIN_DIR/velko-push-server" "$WORK_DIR/"
readonly LOG="$WORK_DIR/VelkoPushServer.log"
mkfifo "$WORK_DIR/stdout.pipe"
exec {held}<>"$WORK_DIR/stdout.pipe"
(cd "$WORK_DIR" && exec ./velko-push-server --log >stdout.pipe 2>server.err) &
SERVER_PID=$!
deadline=$((SECONDS + 15))
until grep -qs "Socket succesfully open" "$LOG"; do
    ((SECONDS < deadline)) || { echo "the server did not open its port"; exit 1; }
    sleep 0.05
done

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$SERVER_PID/status"; }
lines() { wc -l <"$LOG"; }
echo "stdout stalled, 20 controllers at 1000 pushes/s for $SECONDS_PUSHING s"
echo "  0 s: RSS $(rss) kB, log $(lines) lines"
"$BIN_DIR/velko-sim" fleet --controllers 20 --rate 1000 --duration "$SECONDS_PUSHING" \
    >"$WORK_DIR/fleet.out" 2>&1 &
FLEET_PID=$!
for ((t = 10; t <= SECONDS_PUSHING; t += 10)); do
    sleep 10
    echo " $t s: RSS $(rss) kB, log $(lines) lines"
done
wait "$FLEET_PID"
FLEET_PID=""
echo "fleet: $(tail -n 1 "$WORK_DIR/fleet.out")"
# The last cycles' lines reach the file within the writer's gathering time.
sleep 0.5
before=$(lines)
started=$EPOCHREALTIME
kill -TERM "$SERVER_PID"
wait "$SERVER_PID"
status=$?
took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
SERVER_PID=""
echo "SIGTERM: ended after $took ms with exit code $status; log $before lines before, $(lines) after"
echo "log ends with: $(tail -n 2 "$LOG" | cut -c25- | tr -d '\r' | paste -sd '|')"
echo "connections logged: $(grep -c 'Connection received' "$LOG")"
exec {held}<&-
