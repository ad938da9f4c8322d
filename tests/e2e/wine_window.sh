#!/usr/bin/env bash
# The Windows window, VelkoPushServer.exe, under Wine on a virtual X screen:
# an operator's keys drive it, the Linux velko-sim plays the controllers. It
# all runs in a network namespace of its own, because UDP port 8442, X's
# abstract socket and the sockets that the wineserver makes live there, and
# nothing can leave the machine from it. First the window's parts are tested
# on real controls (test_win32_face.exe), then the program:
#   - a push to 127.0.0.1:8442 gets the exact request;
#   - Alt+L ticks "&Log communication": a push then logs its four lines, CR LF;
#   - Alt+V opens the log in Notepad;
#   - choosing the adapter and Alt+P, Ctrl+A, a port, Alt+A: the port answers
#     and 8442 no longer does;
#   - Alt+C ends it with exit code 0 and the log's closing lines.
# A screenshot of the window stays in BUILD_DIR/win32_window.png.
#   wine_window.sh BITS BUILD_DIR LOADER LINUX_SIM    exit 0 pass, 77 skipped, else fail
set -uo pipefail

readonly SKIP=77
readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ "${1:-}" != --inside ]]; then
    if (($# != 4)); then
        echo "usage: wine_window.sh BITS BUILD_DIR LOADER LINUX_SIM"
        exit 2
    fi
    source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
    need_tools Xvfb xdotool xwininfo import ip
    if [[ ! -f "$2/bin/VelkoPushServer.exe" ]]; then
        echo "FAIL: no $2/bin/VelkoPushServer.exe"
        exit 1
    fi
    exec bash "$HERE/own_network.sh" bash "${BASH_SOURCE[0]}" --inside "$@"
fi
shift

readonly BITS="$1"
readonly SIM="$4"
source "$HERE/window_under_wine.sh"
window_under_wine_setup "$2" "$3"
readonly SCREENSHOT="$BUILD_DIR/win32_window.png"
readonly CLIENT_WIDTH=701
readonly CLIENT_HEIGHT=380
readonly PUSH_TRIES=20

trap stop_window_under_wine EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL (wine_window, $BITS-bit): $*"
    import -window root "$BUILD_DIR/win32_window_failed.png" 2>/dev/null &&
        echo "the screen at the failure: $BUILD_DIR/win32_window_failed.png"
    show_files 20 "$LOG" "$WORK_DIR/program.out" "$WORK_DIR/program.err"
    exit 1
}

# The adapter the operator chooses: Wine lists an interface of the namespace
# without an address as 0.0.0.0, which binds every local address, so the
# pushes stay on 127.0.0.1. Loopback itself is not in Wine's adapter table.
make_adapter() {
    if ! ip link add velko0 type veth peer name velko1 2>"$WORK_DIR/ip.err"; then
        echo "SKIP: no network interface for the adapter step: $(cat "$WORK_DIR/ip.err")"
        exit $SKIP
    fi
}

# The window's parts on real controls; built with the tests only.
run_face_tests() {
    local tests="$BUILD_DIR/bin/test_win32_face.exe" output status
    if [[ ! -f "$tests" ]]; then
        echo "test_win32_face.exe not built (tests off): skipped"
        return
    fi
    output="$(timeout 300 "$LOADER" "$tests" </dev/null 2>&1)"
    status=$?
    echo "$output" | grep -E '^\[ +(OK|FAILED|PASSED|SKIPPED) +\]|^answering on screen' | tr -d '\r'
    ((status == 0)) || fail "test_win32_face.exe exited with $status"
    grep -q '^\[  PASSED  \] [1-9]' <<<"${output//$'\r'/}" || fail "test_win32_face.exe ran no test"
}

# Wine's frame around the client area: equal borders left, right and below,
# the caption above.
check_window_size() {
    local width height
    width="$(xwininfo -id "$WINDOW" | awk '/Width:/ { print $2 }')"
    height="$(xwininfo -id "$WINDOW" | awk '/Height:/ { print $2 }')"
    local border=$(((width - CLIENT_WIDTH) / 2))
    ((border >= 0 && border <= 8 && width == CLIENT_WIDTH + 2 * border)) ||
        fail "window ${width}x${height}: not a ${CLIENT_WIDTH}-pixel client area in a frame"
    ((height - CLIENT_HEIGHT - border >= 10 && height - CLIENT_HEIGHT - border <= 40)) ||
        fail "window ${width}x${height}: not a ${CLIENT_HEIGHT}-pixel client area under a caption"
}

# wait_for_window TITLE: bounded, for a window another program opens; prints its id.
wait_for_window() {
    local found
    for _ in $(seq 100); do
        found="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)"
        [[ -n "$found" ]] && { echo "$found"; return 0; }
        sleep 0.2
    done
    fail "no window titled \"$1\" within 20 s"
}

keys() {
    xdotool key --delay 50 "$@" || fail "xdotool key $*"
}

# push SERVER_PORT NAD OWN_PORT: one push that must get the one exact request.
push() {
    local output status
    output="$(timeout 30 "$SIM" push --server "127.0.0.1:$1" --nad "$2" \
        --bind "127.0.0.1:$3" --timeout 3000 2>&1)"
    status=$?
    echo "$output" | tail -n1
    ((status == 0)) && grep -q "1 requests, 1 exact" <<<"$output"
}

# The log's messages, one a line, without the time stamps and line ends.
log_messages() {
    [[ -f "$LOG" ]] && cut -c25- "$LOG" | tr -d '\r'
}

# Read whole, not piped into grep -q: under pipefail a match could cut the
# pipe short and fail it.
log_has_line() {
    grep -qxF -- "$1" <<<"$(log_messages)"
}

# wait_for_log_line TEXT: bounded, for what the program logs after a key.
wait_for_log_line() {
    for _ in $(seq 50); do
        log_has_line "$1" && return 0
        sleep 0.1
    done
    fail "the log never said \"$1\""
}

# Every line: a 23-character time stamp, a blank, the message, CR LF.
check_log_format() {
    local lines crlf stamped
    lines="$(wc -l <"$LOG")"
    crlf="$(grep -c $'\r$' "$LOG")"
    stamped="$(grep -cE '^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}.?[0-9]{2}.?[0-9]{2}\.[0-9]{3} ' "$LOG")"
    ((lines > 0 && crlf == lines)) || fail "$((lines - crlf)) of $lines log lines do not end in CR LF"
    ((stamped == lines)) || fail "$((lines - stamped)) of $lines log lines lack the time stamp"
}

# The four lines of one push cycle, in order and together.
log_has_cycle() {
    local expected
    expected="Connection received from ip 127.0.0.1, port $1, nad $2
Write data request sent, value 1
Ack received, connection finished
Waiting for connection"
    log_messages | grep -A3 -xF "Connection received from ip 127.0.0.1, port $1, nad $2" |
        tail -n4 | diff -q - <(echo "$expected") >/dev/null
}

take_screenshot() {
    local geometry
    geometry="$(xwininfo -id "$WINDOW" | awk '/Absolute upper-left X/ { x = $4 }
        /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
        END { printf "%dx%d+%d+%d", w, h, x, y }')"
    import -window root -crop "$geometry" +repage "$SCREENSHOT" 2>/dev/null ||
        fail "no screenshot"
    echo "screenshot: $SCREENSHOT"
}

start_display
make_adapter
start_wine
run_face_tests
start_program
check_window_size

echo "--- a push to 8442"
push 8442 12 47012 || fail "the first push got no exact request"

echo "--- Alt+L: the log on, then a push"
keys alt+l
logged=0
for _ in $(seq "$PUSH_TRIES"); do
    push 8442 13 47013 || fail "a push with the log on got no exact request"
    if log_has_cycle 47013 13; then
        logged=1
        break
    fi
    sleep 0.2
done
((logged)) || fail "the log does not hold the four lines of a push"
log_has_line "Server started" && fail "the start was logged while the log was off"

echo "--- Alt+V: Notepad opens the log, its path passed unquoted despite the blanks"
keys alt+v
notepad="$(wait_for_window "VelkoPushServer.log - Notepad")"
# Closed again by its operator, so the window has the keyboard once more.
timeout 10 xdotool windowfocus --sync "$notepad" || fail "Notepad cannot take the focus"
keys alt+F4
for _ in $(seq 100); do
    xdotool search --onlyvisible --name "Notepad" >/dev/null 2>&1 || break
    sleep 0.2
done
timeout 10 xdotool windowfocus --sync "$WINDOW" || fail "the window cannot take the focus back"

echo "--- choosing the adapter, then Alt+P, Ctrl+A, 9000, Alt+A"
# To the port, back to the adapter list before it, open the list (its
# adapters are read afresh) and take the first line.
keys alt+p shift+Tab F4 Down Return
wait_for_log_line "IP address 0.0.0.0, port 8442"
keys alt+p ctrl+a
xdotool type --delay 50 9000 || fail "xdotool type"
keys alt+a
wait_for_log_line "IP address 0.0.0.0, port 9000"
answered=0
for _ in $(seq "$PUSH_TRIES"); do
    if push 9000 14 47014; then
        answered=1
        break
    fi
    sleep 0.2
done
((answered)) || fail "no exact request from port 9000 after Alt+A"
# The log's own thread writes the lines a moment after the answer.
for _ in $(seq 50); do
    log_has_cycle 47014 14 && break
    sleep 0.1
done
log_has_cycle 47014 14 || fail "the push to port 9000 was not logged as one cycle"
push 8442 15 47015 && fail "port 8442 still answers after the server moved to 9000"
program_alive || fail "the program ended during the pushes"
take_screenshot

echo "--- Alt+C"
keys alt+c
for _ in $(seq 200); do
    program_alive || break
    sleep 0.1
done
program_alive && fail "the program did not end within 20 s of Alt+C"
wait "$PROGRAM_PID"
status=$?
PROGRAM_PID=""
((status == 0)) || fail "exit code $status after Alt+C"
check_log_format
closing="$(log_messages | tail -n2)"
[[ "$closing" == "Server shutdown"$'\n'"$(printf -- '-%.0s' $(seq 47))" ]] ||
    fail "the log does not end with \"Server shutdown\" and 47 hyphens: $closing"
echo "PASS (wine_window, $BITS-bit)"
