# Sourced by the end-to-end scripts that drive the web page in headless
# chromium (through browser_page.py); needs process_support.sh's case.

# start_chromium URL [chromium options...]: headless chromium on URL with a
# profile of the case's own in WORK_DIR; sets DEVTOOLS to the port of its
# DevTools, which opens before the page has loaded.
start_chromium() {
    local url="$1"
    shift
    mkdir -p "$WORK_DIR/profile"
    chromium --headless=new --no-sandbox --disable-gpu --no-first-run --disable-extensions \
        --disable-background-networking --disable-sync --user-data-dir="$WORK_DIR/profile" \
        --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 "$@" \
        "$url" >"$WORK_DIR/chromium.out" 2>"$WORK_DIR/chromium.err" &
    PIDS+=($!)
    local deadline=$((SECONDS + 30))
    until [[ -s "$WORK_DIR/profile/DevToolsActivePort" ]]; do
        ((SECONDS < deadline)) || fail "chromium did not open its DevTools port"
        sleep 0.1
    done
    DEVTOOLS="$(head -1 "$WORK_DIR/profile/DevToolsActivePort")"
}
