#!/usr/bin/env bash
# End-to-end cases of the web face's TLS and login: the real velko-push-server
# with certificates and keys the case makes with the openssl command, and a
# users file made by the server's own --hash-password, asked by curl on
# 127.0.0.1 at ports the system picks.
#   run_web_login_e2e.sh CASE PATH/TO/velko-push-server [PATH/TO/velko-sim]
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

readonly CASE_NAME="$1"
readonly SERVER_BINARY="$(realpath "$2")"
readonly SIM="${3:+$(realpath "$3")}"
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"
source "$(dirname "${BASH_SOURCE[0]}")/headless_browser.sh"
source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"

begin_case "$CASE_NAME" '*.out' '*.err'

# make_key NAME: an EC key in NAME.key.
make_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 \
        -out "$WORK_DIR/$1.key" 2>/dev/null || fail "openssl could not make a key"
}

# make_certificate NAME START END: NAME.pem for NAME.key, self-signed for
# localhost and 127.0.0.1, valid from START to END (YYYYMMDDHHMMSSZ): openssl
# ca is the command of this version that takes any dates.
make_certificate() {
    local name="$1" start="$2" end="$3" ca="$WORK_DIR/ca"
    mkdir -p "$ca"
    [[ -f "$ca/serial" ]] || { : >"$ca/index.txt"; echo 01 >"$ca/serial"; }
    cat >"$ca/ca.cnf" <<CONFIG
[ca]
default_ca = own
[own]
database = $ca/index.txt
new_certs_dir = $ca
serial = $ca/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
CONFIG
    openssl req -new -key "$WORK_DIR/$name.key" -subj /CN=localhost \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out "$WORK_DIR/$name.csr" \
        2>/dev/null &&
        openssl ca -batch -notext -config "$ca/ca.cnf" -selfsign -keyfile "$WORK_DIR/$name.key" \
            -in "$WORK_DIR/$name.csr" -out "$WORK_DIR/$name.pem" -startdate "$start" \
            -enddate "$end" >/dev/null 2>&1 || fail "openssl could not make the certificate $name"
}

# A certificate valid now, with its key.
make_good_certificate() {
    make_key good
    make_certificate good "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" \
        "$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)"
}

# expect_refused NAME CODE TEXT ARGS...: the server, started with ARGS, exits
# with CODE at once and says one line holding TEXT on standard error.
expect_refused() {
    local name="$1" code="$2" text="$3"
    shift 3
    timeout 20 "$SERVER_BINARY" --bind 127.0.0.1 --port 0 "$@" \
        >"$WORK_DIR/$name.out" 2>"$WORK_DIR/$name.err" </dev/null
    local status=$?
    ((status == code)) || fail "$name: exit $status, not $code"
    [[ "$(wc -l <"$WORK_DIR/$name.err")" == 1 ]] || fail "$name: not one line on standard error"
    grep -qF -- "$text" "$WORK_DIR/$name.err" || fail "$name: no \"$text\" in what it said"
    [[ ! -s "$WORK_DIR/$name.out" ]] || fail "$name: it wrote to standard output"
    ! grep -q "PRIVATE KEY\|scrypt" "$WORK_DIR/$name.err" || fail "$name: it showed a secret"
}

case_bad_tls_files_exit_2() {
    make_good_certificate
    make_key other
    make_key expired
    make_certificate expired 20200101000000Z 20200102000000Z
    make_key early
    make_certificate early 20990101000000Z 20991231000000Z
    openssl pkey -in "$WORK_DIR/good.key" -aes256 -passout pass:guess -out "$WORK_DIR/locked.key" \
        2>/dev/null || fail "openssl could not lock a key"
    echo "not a certificate" >"$WORK_DIR/text.pem"
    local w="$WORK_DIR"
    # name | certificate | key | what the line says
    local cases=(
        "certificate missing|$w/missing.pem|$w/good.key|cannot read the TLS certificate $w/missing.pem"
        "key missing|$w/good.pem|$w/missing.key|cannot read the TLS key $w/missing.key"
        "certificate not PEM|$w/text.pem|$w/good.key|TLS certificate $w/text.pem: not a PEM certificate"
        "key of another certificate|$w/good.pem|$w/other.key|TLS key $w/other.key does not match the certificate $w/good.pem"
        "expired|$w/expired.pem|$w/expired.key|TLS certificate $w/expired.pem: the certificate has expired"
        "not valid yet|$w/early.pem|$w/early.key|TLS certificate $w/early.pem: the certificate is not valid yet"
        "key behind a passphrase|$w/good.pem|$w/locked.key|TLS key $w/locked.key: not a PEM private key"
        "the certificate as its own key|$w/good.pem|$w/good.pem|TLS key $w/good.pem: not a PEM private key"
    )
    local entry name certificate key text
    for entry in "${cases[@]}"; do
        IFS='|' read -r name certificate key text <<<"$entry"
        expect_refused "${name// /_}" 2 "$text" --http 127.0.0.1:0 \
            --http-tls-cert "$certificate" --http-tls-key "$key"
    done
}

case_bad_users_exit_2() {
    local hash
    hash="$(echo "right one" | "$SERVER_BINARY" --hash-password)" || fail "--hash-password failed"
    [[ "$hash" == '$scrypt$ln=14,r=8,p=1$'* ]] || fail "--hash-password printed \"$hash\""
    printf 'alice:%s\n# a comment\nbob:hunter2\n' "$hash" >"$WORK_DIR/users"
    expect_refused plain_password 2 "$WORK_DIR/users line 3: " --http 127.0.0.1:0 \
        --http-users "$WORK_DIR/users"
    grep -q hunter2 "$WORK_DIR/plain_password.err" && fail "the line's password was shown"
    expect_refused no_users_file 2 "cannot read the users file $WORK_DIR/missing" \
        --http 127.0.0.1:0 --http-users "$WORK_DIR/missing"
    : | "$SERVER_BINARY" --hash-password >"$WORK_DIR/empty.out" 2>"$WORK_DIR/empty.err"
    (($? == 2)) || fail "an empty password did not exit 2"
    [[ ! -s "$WORK_DIR/empty.out" && "$(wc -l <"$WORK_DIR/empty.err")" == 1 ]] ||
        fail "an empty password: not one line on standard error alone"
}

# start_tls_server: a server with the good certificate and a users file of
# alice, whose hash --hash-password made; waits for its page's address.
# Sets SERVER_PID and WEB (https://127.0.0.1:PORT).
start_tls_server() {
    make_good_certificate
    local hash
    hash="$(printf 'open sesame\n' | "$SERVER_BINARY" --hash-password)" || fail "--hash-password failed"
    printf '# who may look\nalice:%s\n' "$hash" >"$WORK_DIR/users"
    "$SERVER_BINARY" --bind 127.0.0.1 --port 0 --http 127.0.0.1:0 \
        --http-tls-cert "$WORK_DIR/good.pem" --http-tls-key "$WORK_DIR/good.key" \
        --http-users "$WORK_DIR/users" >"$WORK_DIR/server.out" 2>"$WORK_DIR/server.err" &
    SERVER_PID=$!
    PIDS+=("$SERVER_PID")
    await_line "$SERVER_PID" "$WORK_DIR/server.out" "^Web page at https://" 15 "the server's page"
    WEB="$(sed -n 's#^Web page at \(https://[0-9.:]*\)/$#\1#p' "$WORK_DIR/server.out")"
    [[ -n "$WEB" ]] || fail "no web address in the output"
    [[ ! -s "$WORK_DIR/server.err" ]] || fail "the server warned with users set"
}

# ask FROM PATH [curl options...]: the status of PATH asked from the source
# address FROM (each 127.x address counts its failed logins apart), trusting
# the case's own certificate. The answer's head is in ask.head, its body in
# ask.body.
ask() {
    local from="$1" path="$2"
    shift 2
    curl -s --cacert "$WORK_DIR/good.pem" --interface "$from" --max-time 3 -N \
        -D "$WORK_DIR/ask.head" -o "$WORK_DIR/ask.body" -w '%{http_code}' "$@" "$WEB$path"
}

case_login_table() {
    start_tls_server
    local right="alice:open sesame" path who credentials status n=10
    # who | curl's credentials (none: no header at all)
    local logins=("no credentials|" "wrong password|alice:open sesamE"
                  "unknown name|mallory:open sesame" "right password|$right")
    for path in / /api/status /api/events /metrics; do
        for entry in "${logins[@]}"; do
            IFS='|' read -r who credentials <<<"$entry"
            n=$((n + 1))
            if [[ -n "$credentials" ]]; then
                status="$(ask "127.0.0.$n" "$path" -u "$credentials")"
            else
                status="$(ask "127.0.0.$n" "$path")"
            fi
            if [[ "$who" == "right password" ]]; then
                [[ "$status" == 200 ]] || fail "$path, $who: $status, not 200"
                [[ "$path" != /api/events ]] || grep -q '^data: ' "$WORK_DIR/ask.body" ||
                    fail "$path, $who: no event came"
            else
                [[ "$status" == 401 ]] || fail "$path, $who: $status, not 401"
                grep -qix 'WWW-Authenticate: Basic realm="VelkoPushServer"'$'\r' "$WORK_DIR/ask.head" ||
                    fail "$path, $who: no Basic realm to log in to"
                ! grep -q 'serverAddress\|velko_' "$WORK_DIR/ask.body" ||
                    fail "$path, $who: something was shown"
            fi
        done
    done
    # Five failures from one address hold it off, even with the right
    # password; another address still logs in.
    local i
    for i in 1 2 3 4 5; do
        status="$(ask 127.0.0.200 /api/status -u alice:guess$i)"
        [[ "$status" == 401 ]] || fail "failure $i: $status, not 401"
    done
    status="$(ask 127.0.0.200 /api/status -u "$right")"
    [[ "$status" == 429 ]] || fail "after five failures: $status, not 429"
    status="$(ask 127.0.0.201 /api/status -u "$right")"
    [[ "$status" == 200 ]] || fail "another address after those failures: $status, not 200"
    grep -q "open sesame\|scrypt" "$WORK_DIR/server.out" "$WORK_DIR/server.err" &&
        fail "a password or hash was logged"
    return 0
}

case_plain_http_on_tls_port() {
    start_tls_server
    local plain="${WEB/https:/http:}" status
    status="$(curl -s --max-time 5 -u "alice:open sesame" -o "$WORK_DIR/plain.body" \
        -w '%{http_code}' "$plain/api/status")"
    [[ "$status" == 000 ]] || fail "plain HTTP got an answer: $status"
    [[ ! -s "$WORK_DIR/plain.body" ]] || fail "plain HTTP got a body"
    # And TLS is still served, both versions.
    local version
    for version in 1.2 1.3; do
        status="$(ask 127.0.0.1 /api/status -u "alice:open sesame" --tlsv$version --tls-max $version)"
        [[ "$status" == 200 ]] || fail "TLS $version: $status, not 200"
    done
}

# The page in headless chromium over TLS with the login (the curl cases show
# the 401 that makes a browser ask for it): live updates arrive.
case_browser_over_tls() {
    need_tools chromium
    start_tls_server
    await_line "$SERVER_PID" "$WORK_DIR/server.out" "IP address .*, port [0-9]*$" 15 "the UDP port"
    local udp_port
    udp_port="$(sed -n 's/.*IP address .*, port \([0-9]*\)$/\1/p' "$WORK_DIR/server.out" | head -1)"
    [[ -n "$udp_port" ]] || fail "no UDP port in the output"
    # The case's own certificate is not one the browser knows.
    start_chromium about:blank --ignore-certificate-errors
    local devtools="$DEVTOOLS"
    # The pushes come once the page is live, so only live updates can show them.
    (
        until grep -q "ok: wait .*live" "$WORK_DIR/browser.out" 2>/dev/null; do sleep 0.1; done
        "$SIM" push --server "127.0.0.1:$udp_port" --interval 0 --nad 21 --count 2 --reply ack
    ) >"$WORK_DIR/sim.out" 2>&1 &
    PIDS+=($!)
    python3 "$(dirname "$0")/browser_page.py" "$devtools" \
        login "alice:open sesame" \
        open "$WEB/" \
        wait 'document.getElementById("live")?.textContent === "live"' \
        eval 'window.notReloaded = true' \
        wait 'window.notReloaded === true && document.getElementById("connectionCount").textContent === "2"' \
        >"$WORK_DIR/browser.out" 2>&1 ||
        fail "the page did not log in and go live: $(cat "$WORK_DIR/browser.out")"
}

run_case
