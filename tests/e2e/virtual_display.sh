# Sourced by the cases that show a real window: a virtual X screen of its own.
# The X server picks a free display number, so cases may run side by side.
# Needs WORK_DIR (its files go there) and fail MESSAGE from the caller; sets
# XVFB_PID and DISPLAY. stop_display ends it.

start_display() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$WORK_DIR/display" \
        </dev/null >"$WORK_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [[ -s "$WORK_DIR/display" ]] && break
        sleep 0.1
    done
    [[ -s "$WORK_DIR/display" ]] || fail "Xvfb did not start: $(cat "$WORK_DIR/xvfb.log")"
    export DISPLAY=":$(head -n1 "$WORK_DIR/display")"
}

stop_display() {
    if [[ -n "${XVFB_PID:-}" ]]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=""
    fi
}
