# Sourced by the Windows window's test and benchmark: a virtual X screen, a
# Wine prefix with its server, and VelkoPushServer.exe started in a folder of
# its own until its window shows. Run it inside a network namespace of its own
# (own_network.sh): UDP port 8442, X's abstract socket and the sockets that the
# wineserver makes all live there. The caller defines fail MESSAGE.
#   window_under_wine_setup BUILD_DIR LOADER; then start_display, start_wine,
#   start_program; stop_window_under_wine on every exit.

source "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"

readonly WINDOW_TITLE="VelkoPushServer v1.3"
readonly WINESERVER=/usr/lib/wine/wineserver64
readonly WINDOW_TIMEOUT_S=120

window_under_wine_setup() {
    BUILD_DIR="$(cd "$1" && pwd)"
    LOADER="$2"
    export WINEDEBUG=-all
    # No Mono or Gecko: a new prefix must come up without asking anything.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # A prefix of its own: its server starts in this namespace, and no server
    # of another test (outside it) can be the one that makes the sockets.
    export WINEPREFIX="$BUILD_DIR/wineprefix-window"
    WORK_DIR="$(mktemp -d)"
    # Blanks in the folder's name, as in many users' folders.
    APP_DIR="$WORK_DIR/Velko Push Server"
    LOG="$APP_DIR/VelkoPushServer.log"
    XVFB_PID=""
    WINESERVER_PID=""
    PROGRAM_PID=""
    WINDOW=""
}

stop_window_under_wine() {
    end_process "$PROGRAM_PID"
    # Ends every Wine process of this prefix, all started here, and its server.
    if [[ -n "$WINESERVER_PID" ]]; then
        "$WINESERVER" -k >/dev/null 2>&1
        wait "$WINESERVER_PID" 2>/dev/null
    fi
    stop_display
    rm -rf "$WORK_DIR"
}

program_alive() {
    [[ -n "$PROGRAM_PID" ]] && kill -0 "$PROGRAM_PID" 2>/dev/null
}

start_wine() {
    # In the foreground of a background job, so its process is known. It needs
    # the prefix's folder; wineboot fills a new one.
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -f -p </dev/null >"$WORK_DIR/wineserver.log" 2>&1 &
    WINESERVER_PID=$!
    timeout 300 "$LOADER" wineboot -i </dev/null >"$WORK_DIR/wineboot.log" 2>&1 ||
        fail "wineboot failed"
    # Wine draws the window's own frame and caption: Xvfb has no window manager.
    "$LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f \
        </dev/null >/dev/null 2>&1
}

# Copies the program into APP_DIR, starts it and waits for its window.
start_program() {
    mkdir -p "$APP_DIR"
    cp "$BUILD_DIR/bin/VelkoPushServer.exe" "$APP_DIR/" || fail "no VelkoPushServer.exe"
    (cd "$APP_DIR" && exec "$LOADER" ./VelkoPushServer.exe \
        </dev/null >"$WORK_DIR/program.out" 2>"$WORK_DIR/program.err") &
    PROGRAM_PID=$!
    local deadline=$((SECONDS + WINDOW_TIMEOUT_S))
    until WINDOW="$(xdotool search --onlyvisible --name "^$WINDOW_TITLE\$" 2>/dev/null |
        head -n1)" && [[ -n "$WINDOW" ]]; do
        program_alive || fail "the program ended before its window appeared"
        ((SECONDS < deadline)) ||
            fail "no window titled \"$WINDOW_TITLE\" within ${WINDOW_TIMEOUT_S} s"
        sleep 0.3
    done
    timeout 10 xdotool windowfocus --sync "$WINDOW" || fail "the window cannot take the focus"
}
