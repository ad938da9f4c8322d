#!/usr/bin/env bash
# End-to-end cases of the web face: the real velko-push-server with --http on
# 127.0.0.1 at ports the system picks, fed by velko-sim, asked over HTTP by curl.
#   run_web_e2e.sh CASE PATH/TO/velko-push-server PATH/TO/velko-sim [SCREENSHOT.png]
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$(realpath "$2")"
readonly SIM="$(realpath "$3")"
readonly SCREENSHOT="${4:-}"
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"
source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
source "$(dirname "${BASH_SOURCE[0]}")/headless_browser.sh"

begin_case "$CASE_NAME" '*.out' '*.err' '*.json' '*.txt'

# start_server NAME ARGS...: a server on 127.0.0.1 at a free UDP port, with the
# web face; waits for its page's address. Sets SERVER_PID, UDP_PORT and WEB.
start_server() {
    local name="$1"
    shift
    "$SERVER_BINARY" --bind 127.0.0.1 --port 0 "$@" >"$WORK_DIR/$name.out" 2>"$WORK_DIR/$name.err" &
    SERVER_PID=$!
    PIDS+=("$SERVER_PID")
    # The page may be served before the UDP port is open, or after it.
    await_line "$SERVER_PID" "$WORK_DIR/$name.out" "^Web page at http://" 15 "$name's page"
    await_line "$SERVER_PID" "$WORK_DIR/$name.out" "IP address .*, port [0-9]*$" 15 "$name's UDP port"
    WEB="$(sed -n 's#^Web page at \(http://[0-9.:]*\)/$#\1#p' "$WORK_DIR/$name.out")"
    UDP_PORT="$(sed -n 's/.*IP address .*, port \([0-9]*\)$/\1/p' "$WORK_DIR/$name.out" | head -1)"
    [[ -n "$WEB" && -n "$UDP_PORT" ]] || fail "no web address or UDP port in the output"
}

stop_server() {
    kill -TERM "$SERVER_PID"
    local _
    for _ in $(seq 200); do
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$SERVER_PID" 2>/dev/null && fail "still running 10 s after SIGTERM"
    wait "$SERVER_PID"
    local status=$?
    ((status == 0)) || fail "exit code $status after SIGTERM, expected 0"
}

# get PATH FILE: the body into FILE; fails unless the answer is 200.
get() {
    local code
    code="$(curl -s -o "$WORK_DIR/$2" -w '%{http_code}' "$WEB$1")"
    [[ "$code" == 200 ]] || fail "GET $1 answered $code"
}

# expect_json FILE JQ_FILTER: the filter must give true.
expect_json() {
    jq -e "$2" "$WORK_DIR/$1" >/dev/null || fail "$1: not true: $2"
}

sim() {
    "$SIM" push --server "127.0.0.1:$UDP_PORT" --interval 0 "$@" >>"$WORK_DIR/sim.out" 2>&1
}

# Status, devices and metrics after ACK, NAK and time-out cycles and noise.
case_api_after_cycles() {
    start_server server --http 0
    sim --nad 12 --count 2 --reply ack || fail "the ACK pushes were not answered"
    sim --nad 13 --reply nak || fail "the NAK push was not answered"
    sim --nad 14 --reply none || fail "the silent push was not answered"
    "$SIM" noise --server "127.0.0.1:$UDP_PORT" --count 5 >>"$WORK_DIR/sim.out" 2>&1
    local deadline=$((SECONDS + 10))
    until get /api/status status.json && jq -e '.connectionCount == 4' "$WORK_DIR/status.json" >/dev/null; do
        ((SECONDS < deadline)) || fail "the time-out cycle did not end"
        sleep 0.1
    done
    get /api/status status.json
    expect_json status.json '.title == "VelkoPushServer v1.3" and .version == "1.3"'
    expect_json status.json ".serverAddress == \"127.0.0.1\" and .port == $UDP_PORT and .socketOpen"
    expect_json status.json ".status == \"Port $UDP_PORT open, waiting for connection\" and .statusPicture == \"green\""
    expect_json status.json '.lastConnection.nad == 14 and .lastConnection.ip == "127.0.0.1" and .lastConnection.response == "timeout"'
    expect_json status.json '.deviceCount == 3 and .uptimeSeconds > 0'
    expect_json status.json '[.startedAt, .lastConnection.time] | all(test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$"))'
    expect_json status.json '(.lastHour | map(.ack) | add) == 2 and (.lastHour | map(.nak) | add) == 1 and (.lastHour | map(.timeout) | add) == 1'

    get /api/devices devices.json
    expect_json devices.json '.deviceCount == 3 and (.devices | length) == 3'
    expect_json devices.json '[.devices[] | [.nad, .pushes, .acks, .naks, .timeouts, .lastResponse]] == [[12,2,2,0,0,"ACK"],[13,1,0,1,0,"NAK"],[14,1,0,0,1,"timeout"]]'
    expect_json devices.json '.devices | all(.ip == "127.0.0.1" and .port > 0 and .firstSeen <= .lastSeen)'

    get /metrics metrics.txt
    promtool check metrics <"$WORK_DIR/metrics.txt" >"$WORK_DIR/promtool.txt" 2>&1 ||
        fail "promtool rejects /metrics: $(cat "$WORK_DIR/promtool.txt")"
    local line
    for line in 'velko_pushes_accepted_total 4' 'velko_cycles_total{result="ack"} 2' \
        'velko_cycles_total{result="nak"} 1' 'velko_cycles_total{result="timeout"} 1' \
        'velko_requests_sent_total 4' 'velko_push_to_request_seconds_count 4' \
        'velko_push_to_request_seconds_bucket{le="+Inf"} 4' 'velko_devices_listed 3' \
        'velko_socket_open 1'; do
        grep -qxF "$line" "$WORK_DIR/metrics.txt" || fail "/metrics lacks: $line"
    done
    grep -qE '^velko_datagrams_rejected_total [1-9][0-9]*$' "$WORK_DIR/metrics.txt" ||
        fail "the noise was not counted as rejected"
    grep -qE '^velko_process_start_time_seconds 1[0-9]{9}\.[0-9]+$' "$WORK_DIR/metrics.txt" ||
        fail "no process start time"
    ! grep -q "velko_device_" "$WORK_DIR/metrics.txt" || fail "device metrics without --metrics-devices"
    stop_server
}

# --metrics-devices: each device's last push in /metrics, and every metric the
# alert rules read is one the server really gives.
case_metrics_devices() {
    start_server server --http 0 --metrics-devices
    sim --nad 31 --count 2 || fail "the pushes of NAD 31 were not answered"
    sim --nad -5 || fail "the push of NAD -5 was not answered"
    get /api/devices devices.json
    get /metrics metrics.txt
    promtool check metrics <"$WORK_DIR/metrics.txt" >"$WORK_DIR/promtool.txt" 2>&1 ||
        fail "promtool rejects /metrics: $(cat "$WORK_DIR/promtool.txt")"
    local nad port seen expected
    for nad in 31 -5; do
        port="$(jq -r ".devices[] | select(.nad == $nad) | .port" "$WORK_DIR/devices.json")"
        seen="$(grep -F "velko_device_last_seen_time_seconds{nad=\"$nad\",ip=\"127.0.0.1\",port=\"$port\"} " \
            "$WORK_DIR/metrics.txt")" || fail "no last-seen line for NAD $nad at port $port"
        # The same moment as the device list's lastSeen.
        expected="$(date -d "$(jq -r ".devices[] | select(.nad == $nad) | .lastSeen" \
            "$WORK_DIR/devices.json")" +%s.%3N)"
        [[ "${seen##* }" == "$expected"000 ]] ||
            fail "NAD $nad last seen at ${seen##* }, the device list says $expected"
    done
    [[ "$(grep -c '^velko_device_last_seen_time_seconds{' "$WORK_DIR/metrics.txt")" == 2 ]] ||
        fail "not one line per device"
    # More devices than one slice holds: each one line, none twice.
    "$SIM" fleet --server "127.0.0.1:$UDP_PORT" --controllers 600 --rate 600 --duration 3 \
        >>"$WORK_DIR/sim.out" 2>&1 || fail "the fleet was not answered"
    get /metrics metrics.txt
    # A push that comes while another cycle runs is not listed, so a busy
    # machine may list a few fewer than 602: compare with what is listed.
    local listed
    listed="$(sed -n 's/^velko_devices_listed //p' "$WORK_DIR/metrics.txt")"
    ((listed > 500)) || fail "only $listed devices listed: not more than one slice"
    grep '^velko_device_last_seen_time_seconds{' "$WORK_DIR/metrics.txt" | cut -d' ' -f1 \
        >"$WORK_DIR/seen.txt"
    [[ "$(wc -l <"$WORK_DIR/seen.txt")" == "$listed" &&
        "$(sort -u "$WORK_DIR/seen.txt" | wc -l)" == "$listed" ]] ||
        fail "not one last-seen line for each of $listed devices"
    local rules name names
    rules="$(dirname "$0")/../../contrib/prometheus/velko-push-server.rules.yml"
    names=($(grep -v '^ *#' "$rules" | grep -o 'velko_[a-z_]*' | sort -u))
    ((${#names[@]} >= 5)) || fail "only ${#names[@]} metric names found in $rules"
    for name in "${names[@]}"; do
        grep -qE "^$name[{ ]" "$WORK_DIR/metrics.txt" || fail "the alert rules read $name, which /metrics lacks"
    done
    stop_server
}

# Read-only: GET and HEAD only; a path names nothing but what is compiled in.
case_methods_and_paths() {
    start_server server --http 0
    local row method path expected code
    for row in "POST /api/status 405" "PUT / 405" "DELETE /metrics 405" "PATCH /api/devices 405" \
        "OPTIONS / 405" "GET / 200" "HEAD / 200" "GET /app.js 200" "GET /status_red.png 200" \
        "GET /logo.png 200" "GET /nothing 404" "GET /../CMakeLists.txt 404" \
        "GET /%2e%2e/%2e%2e/etc/passwd 404" "GET /status_greenXpng 404" "GET /api/status/ 404"; do
        read -r method path expected <<<"$row"
        if [[ "$method" == HEAD ]]; then
            code="$(curl -s -I --path-as-is -o "$WORK_DIR/head.txt" -w '%{http_code}' "$WEB$path")"
        else
            code="$(curl -s --path-as-is -X "$method" -d x=1 -o "$WORK_DIR/body.txt" -w '%{http_code}' "$WEB$path")"
            [[ "$method" == GET ]] && code="$(curl -s --path-as-is -o "$WORK_DIR/body.txt" -w '%{http_code}' "$WEB$path")"
        fi
        [[ "$code" == "$expected" ]] || fail "$method $path answered $code, expected $expected"
    done
    curl -s -D "$WORK_DIR/headers.txt" -o /dev/null -X POST "$WEB/api/status"
    grep -qi '^Allow: GET, HEAD' "$WORK_DIR/headers.txt" || fail "405 without Allow: GET, HEAD"
    curl -s -D "$WORK_DIR/headers.txt" -o "$WORK_DIR/page.html" "$WEB/"
    grep -qi "^Content-Security-Policy: default-src 'none'" "$WORK_DIR/headers.txt" ||
        fail "the page has no content security policy"
    grep -qi '^Content-Type: text/html' "$WORK_DIR/headers.txt" || fail "the page is not HTML"
    grep -q '<script src="app.js"' "$WORK_DIR/page.html" || fail "the page does not load its script"
    if grep -q 'https\?://' "$WORK_DIR/page.html"; then fail "the page fetches from outside"; fi
    cmp -s <(curl -s "$WEB/status_red.png") "$(dirname "$0")/../../app/resources/status_red.png" ||
        fail "the red picture is not the window's"
    stop_server
}

# At most 16 live clients; the 17th is refused with 503 and a place frees up
# when one leaves.
case_live_client_limit() {
    start_server server --http 0
    local i clients=()
    for i in $(seq 16); do
        curl -s -N "$WEB/api/events" >"$WORK_DIR/events-$i.txt" 2>/dev/null &
        clients+=($!)
        PIDS+=($!)
    done
    local deadline=$((SECONDS + 15))
    for i in $(seq 16); do
        until grep -qs '^event: update' "$WORK_DIR/events-$i.txt"; do
            ((SECONDS < deadline)) || fail "live client $i got no first update"
            sleep 0.05
        done
    done
    local code
    code="$(curl -s -m 5 -o "$WORK_DIR/17th.txt" -w '%{http_code}' "$WEB/api/events")"
    [[ "$code" == 503 ]] || fail "the 17th live client got $code, expected 503"
    # The others are served meanwhile, and a push reaches every live client.
    get /api/status status.json
    sim --nad 77 || fail "the push was not answered"
    for i in $(seq 16); do
        until grep -qs '"nad":77' "$WORK_DIR/events-$i.txt"; do
            ((SECONDS < deadline)) || fail "live client $i did not get the push"
            sleep 0.05
        done
    done
    end_process "${clients[0]}"
    deadline=$((SECONDS + 10))
    until code="$(curl -s -m 1 -o /dev/null -w '%{http_code}' "$WEB/api/events")"; [[ "$code" == 200 ]]; do
        ((SECONDS < deadline)) || fail "no place for a live client after one left (got $code)"
        sleep 0.1
    done
    # Stopping ends the live clients' streams too.
    stop_server
}

case_port_in_use_exits_1() {
    start_server holder --http 0
    local taken="${WEB##*:}"
    "$SERVER_BINARY" --bind 127.0.0.1 --port 0 --http "$taken" >"$WORK_DIR/second.out" 2>"$WORK_DIR/second.err" &
    local second=$!
    PIDS+=("$second")
    wait "$second"
    local status=$?
    ((status == 1)) || fail "exit code $status with the HTTP port taken, expected 1"
    [[ "$(wc -l <"$WORK_DIR/second.err")" == 1 ]] || fail "not a one-line message"
    grep -q "cannot open HTTP port $taken on 127.0.0.1" "$WORK_DIR/second.err" ||
        fail "the message does not say why"
    stop_server
}

case_bad_http_values_exit_2() {
    local value status
    for value in "" "abc" "70000" "-1" "1.2.3:8080" "127.0.0.1:" ":8080" "localhost:8080" \
        "127.0.0.1:80:80" "8080x"; do
        "$SERVER_BINARY" --port 0 --http "$value" >"$WORK_DIR/bad.out" 2>"$WORK_DIR/bad.err"
        status=$?
        ((status == 2)) || fail "exit code $status for --http \"$value\", expected 2"
        [[ "$(wc -l <"$WORK_DIR/bad.err")" == 1 ]] || fail "not a one-line message for \"$value\""
        [[ ! -s "$WORK_DIR/bad.out" ]] || fail "--http \"$value\" printed log lines"
    done
    "$SERVER_BINARY" --port 0 --http >"$WORK_DIR/bad.out" 2>"$WORK_DIR/bad.err"
    (($? == 2)) || fail "--http without a value did not exit 2"
}

# open_browser URL: headless chromium on the page; sets DEVTOOLS, the port
# browser_page.py drives it through.
open_browser() {
    start_chromium "$1" --window-size=1280,900
    python3 "$(dirname "$0")/browser_page.py" "$DEVTOOLS" \
        wait "location.href === '$1' && document.readyState === 'complete'" >"$WORK_DIR/browser.out" 2>&1 ||
        fail "chromium did not load $1: $(cat "$WORK_DIR/browser.out")"
}

# The page in headless chromium: it shows the pushes and each device's counts,
# a push arrives live without a reload, and a device falls silent.
case_browser() {
    need_tools chromium
    start_server server --http 0
    sim --nad 21 --count 2 --reply ack || fail "the ACK pushes were not answered"
    sim --nad 22 --reply nak || fail "the NAK push was not answered"
    open_browser "$WEB/"
    local devtools="$DEVTOOLS"
    local rows='[...document.querySelectorAll("#devices tbody tr")].map(r => [...r.cells].map(c => c.textContent))'
    local row="(nad) => $rows.find(r => r[0] === String(nad))"
    python3 "$(dirname "$0")/browser_page.py" "$devtools" \
        wait 'document.getElementById("live").textContent === "live"' \
        wait 'document.getElementById("connectionCount").textContent === "3"' \
        wait "document.getElementById(\"status\").textContent === \"Port $UDP_PORT open, waiting for connection\"" \
        wait 'document.getElementById("statusPicture").getAttribute("src") === "status_green.png"' \
        wait "JSON.stringify(($row)(21).filter((_, i) => [0, 1, 5, 6, 7, 8, 9].includes(i))) === '[\"21\",\"127.0.0.1\",\"2\",\"2\",\"0\",\"0\",\"ACK\"]'" \
        wait "JSON.stringify(($row)(22).slice(5)) === '[\"1\",\"0\",\"1\",\"0\",\"NAK\"]'" \
        wait 'document.getElementById("lastNAD").textContent === "22" && document.getElementById("lastResponse").textContent === "NAK"' \
        eval 'window.notReloaded = true' >"$WORK_DIR/browser.out" 2>&1 ||
        fail "the page does not show the pushes: $(cat "$WORK_DIR/browser.out")"
    sim --nad 23 --reply none || fail "the silent push was not answered"
    python3 "$(dirname "$0")/browser_page.py" "$devtools" \
        wait "window.notReloaded === true && ($row)(23) !== undefined && ($row)(23)[8] === \"1\"" \
        wait 'document.getElementById("lastResponse").textContent === "timeout"' \
        eval 'const box = document.getElementById("silentAfter"); box.value = "2"; box.dispatchEvent(new Event("input"))' \
        wait 'document.querySelector("#devices tbody tr.silent") !== null' \
        wait "[...document.querySelectorAll('#devices tbody tr.silent')].some(r => r.cells[0].textContent === '21')" \
        eval 'document.querySelector("th[data-key=pushes]").click(); document.querySelector("th[data-key=pushes]").click()' \
        wait "$rows[0][0] === '21'" \
        screenshot "${SCREENSHOT:-$WORK_DIR/page.png}" \
        eval 'const f = document.getElementById("filter"); f.value = "nak"; f.dispatchEvent(new Event("input"))' \
        wait "JSON.stringify($rows.map(r => r[0])) === '[\"22\"]'" >>"$WORK_DIR/browser.out" 2>&1 ||
        fail "no live update, no silence or no sorting and filter: $(cat "$WORK_DIR/browser.out")"
    # The event stream cut: the page polls, and still shows what comes.
    python3 "$(dirname "$0")/browser_page.py" "$devtools" \
        eval 'events.onerror()' \
        wait 'document.getElementById("live").textContent === "polling"' >>"$WORK_DIR/browser.out" 2>&1 ||
        fail "the page does not fall back to polling: $(cat "$WORK_DIR/browser.out")"
    sim --nad 24 || fail "the push was not answered"
    python3 "$(dirname "$0")/browser_page.py" "$devtools" \
        wait "document.getElementById('live').textContent === 'polling' && document.getElementById('lastNAD').textContent === '24'" \
        >>"$WORK_DIR/browser.out" 2>&1 || fail "polling does not show the push: $(cat "$WORK_DIR/browser.out")"
    stop_server
}

# start_proxy: Debian's nginx on its own port, passing /velko/ to the web face
# with its default buffering on, as a site would. Sets PROXY.
start_proxy() {
    need_tools nginx
    local dir="$WORK_DIR/nginx" port
    mkdir -p "$dir"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    cat >"$dir/nginx.conf" <<CONF
# One process, no workers that could outlive it when the test ends it.
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/client_body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    server {
        listen 127.0.0.1:$port;
        location = /velko { return 301 /velko/; }
        location /velko/ {
            proxy_pass http://${WEB#http://}/;
            proxy_http_version 1.1;
            proxy_set_header Host \$host;
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
        }
    }
}
CONF
    nginx -c "$dir/nginx.conf" -e "$dir/error.log" >"$WORK_DIR/nginx.out" 2>"$WORK_DIR/nginx.err" &
    local nginx_pid=$!
    PIDS+=("$nginx_pid")
    PROXY="http://127.0.0.1:$port/velko"
    local deadline=$((SECONDS + 15))
    until [[ "$(curl -s -o /dev/null -w '%{http_code}' "$PROXY/")" == 200 ]]; do
        kill -0 "$nginx_pid" 2>/dev/null || fail "nginx ended: $(cat "$dir/error.log")"
        ((SECONDS < deadline)) || fail "nginx did not pass the page within 15 s"
        sleep 0.1
    done
}

# Behind nginx under /velko/: the page and its assets load there, and live
# updates pass its buffering at once, to curl and to the page in chromium.
case_reverse_proxy() {
    start_server server --http 0
    start_proxy
    local path
    for path in "" app.js style.css logo.png status_green.png favicon.ico; do
        curl -sf -o "$WORK_DIR/proxied" "$PROXY/$path" || fail "$PROXY/$path is not served"
        cmp -s "$WORK_DIR/proxied" <(curl -s "$WEB/$path") || fail "$PROXY/$path is not the server's"
    done
    for path in api/status api/devices metrics; do
        curl -sf -o /dev/null "$PROXY/$path" || fail "$PROXY/$path is not served"
    done
    [[ "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$PROXY")" == "301 $PROXY/" ]] ||
        fail "$PROXY does not lead to $PROXY/"
    # Whole texts, not curl | grep -q: under pipefail a match could cut curl
    # short and fail the pipe, which the ! would turn into a pass.
    local page script
    page="$(curl -sf "$PROXY/")" || fail "$PROXY/ is not served"
    script="$(curl -sf "$PROXY/app.js")" || fail "$PROXY/app.js is not served"
    ! grep -qE '(src|href)="/' <<<"$page" || fail "the page names an absolute path"
    ! grep -qE '(fetch|EventSource)\("/' <<<"$script" || fail "the script names an absolute path"

    curl -s --max-time 1 -D "$WORK_DIR/events_headers.txt" -o /dev/null "$WEB/api/events"
    grep -qix $'x-accel-buffering: no\r' "$WORK_DIR/events_headers.txt" ||
        fail "the live updates do not ask a proxy not to buffer them"
    curl -sN --max-time 20 "$PROXY/api/events" >"$WORK_DIR/events.txt" 2>"$WORK_DIR/curl.err" &
    PIDS+=($!)
    local deadline=$((SECONDS + 5))
    until grep -q '^event: update' "$WORK_DIR/events.txt"; do
        ((SECONDS < deadline)) || fail "the first event did not pass the proxy within 5 s"
        sleep 0.05
    done
    sim --nad 41 || fail "the push of NAD 41 was not answered"
    local sent=$SECONDS
    deadline=$((SECONDS + 2))
    until grep -q '"nad":41' "$WORK_DIR/events.txt"; do
        ((SECONDS <= deadline)) || fail "the push did not pass the proxy as an event within 2 s"
        sleep 0.05
    done
    echo "event through the proxy within $((SECONDS - sent)) s of the push"

    need_tools chromium
    open_browser "$PROXY/"
    python3 "$(dirname "$0")/browser_page.py" "$DEVTOOLS" \
        wait 'document.getElementById("live").textContent === "live"' \
        wait 'document.getElementById("lastNAD").textContent === "41"' \
        wait 'document.getElementById("statusPicture").complete && document.getElementById("statusPicture").naturalWidth === 64' \
        >"$WORK_DIR/browser.out" 2>&1 || fail "the page behind the proxy is not live: $(cat "$WORK_DIR/browser.out")"
    sim --nad 42 || fail "the push of NAD 42 was not answered"
    python3 "$(dirname "$0")/browser_page.py" "$DEVTOOLS" \
        wait 'document.getElementById("live").textContent === "live" && document.getElementById("lastNAD").textContent === "42"' \
        >>"$WORK_DIR/browser.out" 2>&1 || fail "no live update behind the proxy: $(cat "$WORK_DIR/browser.out")"
    stop_server
}

run_case
