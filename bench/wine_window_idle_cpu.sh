#!/usr/bin/env bash
# Idle cost of the Windows window under Wine: on a virtual X screen in a
# network namespace of its own, it first measures the wineserver of a fresh
# prefix with no program (Wine's own idle cost), then starts
# VelkoPushServer.exe, lets it settle and measures the CPU time of the program
# and of the wineserver over 20 s of idle listening (from /proc/<pid>/stat).
# Prints figures only.
#   bench/wine_window_idle_cpu.sh [BUILD_DIR [LOADER]]
#   (default: build-win64 and /usr/lib/wine/wine64)
set -uo pipefail

readonly ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly SETTLE_S=10
# A new Wine session keeps starting its services for a while.
readonly WINE_SETTLE_S=30
readonly MEASURE_S=20

if [[ "${1:-}" != --inside ]]; then
    build_dir="${1:-$ROOT/build-win64}"
    [[ -f "$build_dir/bin/VelkoPushServer.exe" ]] ||
        { echo "no $build_dir/bin/VelkoPushServer.exe (build it first)"; exit 1; }
    exec bash "$ROOT/tests/e2e/own_network.sh" bash "${BASH_SOURCE[0]}" --inside \
        "$build_dir" "${2:-/usr/lib/wine/wine64}"
fi
shift

fail() {
    echo "wine_window_idle_cpu: $*"
    exit 1
}

source "$ROOT/tests/e2e/window_under_wine.sh"
window_under_wine_setup "$1" "$2"
trap stop_window_under_wine EXIT
trap 'exit 1' INT TERM

# utime + stime in clock ticks: fields 14 and 15, counted after the ")" that
# ends the command name (which may itself hold spaces).
cpu_ticks() {
    local stat fields
    stat="$(cat "/proc/$1/stat")" || fail "process $1 is gone"
    stat="${stat##*) }"
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

# measure PID...: prints each process's CPU ticks over MEASURE_S, then the
# seconds measured.
measure() {
    local pid start=() end=()
    for pid in "$@"; do
        start+=("$(cpu_ticks "$pid")")
    done
    local start_ns
    start_ns="$(date +%s%N)"
    sleep "$MEASURE_S"
    for pid in "$@"; do
        end+=("$(cpu_ticks "$pid")")
    done
    local i
    for i in "${!start[@]}"; do
        echo $((end[i] - start[i]))
    done
    echo "$((($(date +%s%N) - start_ns) / 1000000))"
}

# percent TICKS MILLISECONDS: the share of one core.
percent() {
    awk -v ticks="$1" -v ms="$2" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.2f%%", 100 * ticks / hz / (ms / 1000) }'
}

start_display
start_wine
sleep "$WINE_SETTLE_S"
mapfile -t alone < <(measure "$WINESERVER_PID")

start_program
sleep "$SETTLE_S"
program_alive || fail "the program ended"
mapfile -t running < <(measure "$PROGRAM_PID" "$WINESERVER_PID")
program_alive || fail "the program ended"
rss_kib="$(awk '/^VmRSS:/ { print $2 }' "/proc/$PROGRAM_PID/status")"

echo "idle, in % of one core over ${MEASURE_S} s (one clock tick is $(percent 1 "${running[2]}")):"
echo "  VelkoPushServer.exe               $(percent "${running[0]}" "${running[2]}")"
echo "  wineserver                        $(percent "${running[1]}" "${running[2]}")"
echo "  program + wineserver              $(percent $((running[0] + running[1])) "${running[2]}") (goal <= 0.5%)"
echo "  wineserver before the program     $(percent "${alone[0]}" "${alone[1]}") (Wine's own idle cost)"
echo "resident memory of VelkoPushServer.exe (VmRSS): $((rss_kib / 1024)) MiB"
