#!/usr/bin/env bash
# Idle cost of the real programs: the window on a virtual X display (Xvfb) and
# on Qt's offscreen platform, and velko-push-server. Each is started in a
# temporary folder of its own, left to settle, then measured over a stretch of
# idle listening: CPU from the kernel's run time of each of its threads
# (/proc/PID/task/*/schedstat, in nanoseconds, so a tiny share still shows)
# and its resident memory (VmRSS). Prints figures only.
#   bench/idle_cpu_and_memory.sh [BIN_DIR]        (default build/bin)
# Port 8442 must be free: run it under tests/e2e/own_network.sh. IDLE_SECONDS
# sets the stretch (default 30).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN_DIR="$(realpath "${1:-$ROOT/build/bin}")"
readonly SETTLE_S=2
readonly MEASURE_S="${IDLE_SECONDS:-30}"

for program in VelkoPushServer velko-push-server; do
    [[ -x "$BIN_DIR/$program" ]] || { echo "no $program in $BIN_DIR (build it first)"; exit 1; }
done
if awk 'FNR > 1 { split($2, local, ":"); if (local[2] == "20FA") found = 1 }
        END { exit !found }' /proc/net/udp /proc/net/udp6 2>/dev/null; then
    echo "UDP port 8442 is in use already: run this under tests/e2e/own_network.sh"
    exit 1
fi

WORK_DIR="$(mktemp -d)"
PIDS=()
# Everything this script started goes, however it ends.
cleanup() {
    for pid in "${PIDS[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    PIDS=()
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# "TID NANOSECONDS" for each thread: how long it has run.
thread_run_ns() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)"
    done
}

# utime + stime of the process in clock ticks, threads that have ended included.
cpu_ticks() {
    local stat
    stat="$(cat "/proc/$1/stat")"
    stat="${stat##*) }"
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

udp_port_bound() {
    awk 'FNR > 1 { split($2, local, ":"); if (local[2] == "20FA") found = 1 }
         END { exit !found }' /proc/net/udp /proc/net/udp6 2>/dev/null
}

# measure NAME GOAL_PERCENT: waits for port 8442, settles, measures $PID.
measure() {
    local name="$1" goal="$2"
    for _ in $(seq 300); do
        udp_port_bound && break
        kill -0 "$PID" 2>/dev/null || { echo "$name ended at start"; cat "$WORK_DIR"/*.out; exit 1; }
        sleep 0.05
    done
    udp_port_bound || { echo "$name did not open port 8442"; exit 1; }
    sleep "$SETTLE_S"
    local wall_start wall_end rss_kib ticks_start ticks_end
    thread_run_ns "$PID" >"$WORK_DIR/run.start"
    ticks_start="$(cpu_ticks "$PID")"
    wall_start="$(date +%s%N)"
    sleep "$MEASURE_S"
    thread_run_ns "$PID" >"$WORK_DIR/run.end"
    ticks_end="$(cpu_ticks "$PID")"
    wall_end="$(date +%s%N)"
    rss_kib="$(awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status")"
    # Run time of the threads alive at both ends (a pool thread of Qt's may
    # end meanwhile; the clock ticks below count it too, more coarsely).
    awk -v name="$name" -v wall=$((wall_end - wall_start)) -v rss="$rss_kib" \
        -v goal="$goal" -v ticks=$((ticks_end - ticks_start)) -v hz="$(getconf CLK_TCK)" '
        FNR == NR { start[$1] = $2; next }
        $1 in start { cpu += $2 - start[$1]; threads++ }
        END {
            printf "%-34s CPU %7.4f%% of a core (%.2f ms in %.1f s; goal <= %s%%); " \
                   "utime+stime %d ticks = %.3f%%; VmRSS %5.1f MiB; %d threads\n",
                   name, 100 * cpu / wall, cpu / 1e6, wall / 1e9, goal,
                   ticks, 100 * ticks / hz / (wall / 1e9), rss / 1024, threads;
        }' "$WORK_DIR/run.start" "$WORK_DIR/run.end"
}

stop_all() {
    cleanup
    WORK_DIR="$(mktemp -d)"
}

start_in_work_dir() {
    cp "$BIN_DIR/$1" "$WORK_DIR/"
    shift
    (cd "$WORK_DIR" && exec "$@" >"$WORK_DIR/program.out" 2>&1) &
    PID=$!
    PIDS+=("$PID")
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); ${MEASURE_S} s of idle each"

if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK_DIR/display" \
        >/dev/null 2>&1 &
    PIDS+=("$!")
    for _ in $(seq 100); do
        [[ -s "$WORK_DIR/display" ]] && break
        sleep 0.05
    done
    display=":$(head -n 1 "$WORK_DIR/display")"
    start_in_work_dir VelkoPushServer env DISPLAY="$display" QT_QPA_PLATFORM=xcb ./VelkoPushServer
    measure "VelkoPushServer window (Xvfb)" 0.5
    stop_all
else
    echo "VelkoPushServer window (Xvfb): not measured, Xvfb is not installed"
fi

start_in_work_dir VelkoPushServer env QT_QPA_PLATFORM=offscreen ./VelkoPushServer
measure "VelkoPushServer window (offscreen)" 0.5
stop_all

start_in_work_dir velko-push-server ./velko-push-server
measure "velko-push-server" 0.1
stop_all

start_in_work_dir velko-push-server ./velko-push-server --log
measure "velko-push-server --log" 0.1
stop_all
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
