#!/usr/bin/env bash
# Idle cost of the real program: starts it offscreen in a temporary folder,
# waits 2 s, then measures its CPU use over 10 s of idle listening (from
# /proc/<pid>/stat) and its resident memory (VmRSS). Prints figures only.
#   bench/idle_cpu_and_memory.sh [PATH/TO/VelkoPushServer]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM="${1:-$ROOT/build/bin/VelkoPushServer}"
readonly SETTLE_S=2
readonly MEASURE_S=10

[[ -x "$PROGRAM" ]] || { echo "no program at $PROGRAM (build it first)"; exit 1; }
if awk 'FNR > 1 { split($2, local, ":"); if (local[2] == "20FA") found = 1 }
        END { exit !found }' /proc/net/udp /proc/net/udp6 2>/dev/null; then
    echo "UDP port 8442 is in use already; stop whatever holds it first"
    exit 1
fi

WORK_DIR="$(mktemp -d)"
PID=""
cleanup() {
    if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
        kill -TERM "$PID" 2>/dev/null
        sleep 0.5
        kill -KILL "$PID" 2>/dev/null || true
    fi
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
cp "$PROGRAM" "$WORK_DIR/VelkoPushServer"
(cd "$WORK_DIR" && QT_QPA_PLATFORM=offscreen exec ./VelkoPushServer >program.out 2>&1) &
PID=$!

# utime + stime in clock ticks: fields 14 and 15, counted after the ")" that
# ends the command name (which may itself hold spaces).
cpu_ticks() {
    local stat
    stat="$(cat "/proc/$PID/stat")"
    stat="${stat##*) }"
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

sleep "$SETTLE_S"
kill -0 "$PID" 2>/dev/null || { echo "the program ended at start:"; cat "$WORK_DIR/program.out"; exit 1; }
ticks_per_second="$(getconf CLK_TCK)"
start_ticks="$(cpu_ticks)"
start_ns="$(date +%s%N)"
sleep "$MEASURE_S"
end_ticks="$(cpu_ticks)"
end_ns="$(date +%s%N)"
rss_kib="$(awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status")"

awk -v ticks=$((end_ticks - start_ticks)) -v hz="$ticks_per_second" \
    -v ns=$((end_ns - start_ns)) -v rss="$rss_kib" 'BEGIN {
    cpu = ticks / hz;
    wall = ns / 1e9;
    printf "idle CPU: %.2f s of CPU in %.1f s = %.2f%% of one core, to within %.2f%% " \
           "(goal <= 0.5%%)\n", cpu, wall, 100 * cpu / wall, 100 / hz / wall;
    printf "resident memory (VmRSS): %.1f MiB (goal <= 60 MiB)\n", rss / 1024;
}'
