#!/usr/bin/env bash
# The Linux window stopped by the system: the real program on a virtual X
# display, its log switched on with Alt+L, a push answered, then SIGTERM,
# SIGINT or SIGHUP. It must end by itself with exit code 0 and the log must end
# with the shutdown lines, as after Close. Run it in a network namespace of its
# own (own_network.sh): port 8442 is then free, and the display's socket too.
# With a stop_at_load library, the signal is sent instead from a library's
# initialiser, before main runs: the program must still end by itself with
# exit code 0, having come up and closed in order.
#   run_window_stop.sh SIGNAL PATH/TO/VelkoPushServer PATH/TO/velko-sim [PATH/TO/STOP_AT_LOAD.so]
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

readonly SIGNAL_NAME="$1"
readonly PROGRAM="$(realpath "$2")"
readonly SIM="$(realpath "$3")"
readonly STOP_AT_LOAD="${4:+$(realpath "$4")}"
readonly TITLE="VelkoPushServer v1.3"
readonly HYPHENS="-----------------------------------------------"

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools Xvfb xdotool

source "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"
WORK_DIR="$(mktemp -d)"
XVFB_PID=""
PROGRAM_PID=""

fail() {
    echo "FAIL (window stopped by SIG$SIGNAL_NAME): $*"
    show_files 20 "$WORK_DIR"/program.out "$WORK_DIR"/VelkoPushServer.log
    exit 1
}

cleanup() {
    end_process "$PROGRAM_PID"
    stop_display
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

start_display

cp "$PROGRAM" "$WORK_DIR/VelkoPushServer"
if [[ -n "$STOP_AT_LOAD" ]]; then
    (cd "$WORK_DIR" && VELKO_STOP_AT_LOAD="$SIGNAL_NAME" LD_PRELOAD="$STOP_AT_LOAD" \
        QT_QPA_PLATFORM=xcb exec ./VelkoPushServer >program.out 2>&1) &
    PROGRAM_PID=$!
    await_exit "$PROGRAM_PID" 20 || fail "SIG$SIGNAL_NAME at load: still running after 20 s"
    PROGRAM_PID=""
    ((EXIT_CODE == 0)) || fail "SIG$SIGNAL_NAME at load: exit code $EXIT_CODE, expected 0"
    echo "PASS (window stopped by SIG$SIGNAL_NAME at load)"
    exit 0
fi
(cd "$WORK_DIR" && QT_QPA_PLATFORM=xcb exec ./VelkoPushServer >program.out 2>&1) &
PROGRAM_PID=$!
window=""
for _ in $(seq 200); do
    window="$(xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | head -n 1)"
    [[ -n "$window" ]] && break
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended before its window showed"
    sleep 0.05
done
[[ -n "$window" ]] || fail "no window titled \"$TITLE\" within 10 s"

# No window manager runs here: give the window the focus, then type.
xdotool windowfocus --sync "$window"
xdotool key alt+l
# The key reaches the window on its own time; push until a push is logged.
for _ in $(seq 10); do
    output="$("$SIM" push --nad 12 2>&1)" || fail "velko-sim: $output"
    grep -q "1 requests, 1 exact" <<<"$output" || fail "the push was not answered exactly"
    sleep 0.2
    grep -qs "Waiting for connection" "$WORK_DIR/VelkoPushServer.log" && break
done
grep -qs "Waiting for connection" "$WORK_DIR/VelkoPushServer.log" ||
    fail "Alt+L did not switch the log on"

kill "-$SIGNAL_NAME" "$PROGRAM_PID"
await_exit "$PROGRAM_PID" 5 || fail "still running 5 s after SIG$SIGNAL_NAME"
PROGRAM_PID=""
((EXIT_CODE == 0)) || fail "exit code $EXIT_CODE after SIG$SIGNAL_NAME, expected 0"
[[ "$(tail -n 2 "$WORK_DIR/VelkoPushServer.log" | cut -c25-)" == $'Server shutdown\r\n'"$HYPHENS"$'\r' ]] ||
    fail "the log does not end with the shutdown lines"
echo "PASS (window stopped by SIG$SIGNAL_NAME)"
