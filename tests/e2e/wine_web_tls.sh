#!/usr/bin/env bash
# The web face of the headless server's Windows build under Wine over TLS
# with the login: the .exe makes the users file's hash itself
# (--hash-password), then serves /api/status over https on 127.0.0.1 to curl
# on the Linux side only with the right login, and says nothing to plain
# HTTP. Skipped where there is no curl or openssl (the emulated machine).
#   wine_web_tls.sh BITS BUILD_DIR LOADER LINUX_SIM
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/case_under_wine.sh"
source "$(dirname "${BASH_SOURCE[0]}")/web_tls_support.sh"
readonly HTTP_PORT=18443

begin_wine_case wine_web_tls server.out server.err hash.err

command -v curl >/dev/null && command -v openssl >/dev/null ||
    { echo "SKIP (wine_web_tls, $BITS-bit): no curl or openssl"; exit 77; }

status() { https_status "$HTTP_PORT" "$WORK_DIR/cert.pem" "$@"; }

cp "$BUILD_DIR/bin/velko-push-server.exe" "$WORK_DIR/" || fail "no velko-push-server.exe"
cd "$WORK_DIR" || fail "no work folder"
make_tls_login "$WORK_DIR" velko-push-server.exe

"$LOADER" velko-push-server.exe --http "$HTTP_PORT" --http-tls-cert cert.pem \
    --http-tls-key key.pem --http-users users.txt >server.out 2>server.err &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
deadline=$((SECONDS + 60))
until [[ "$(status)" == 401 ]]; do
    kill -0 "$SERVER_PID" 2>/dev/null || fail "the program ended before it served /api/status"
    ((SECONDS < deadline)) || fail "no 401 from /api/status within 60 s"
    sleep 0.2
done
grep -q "^Web page at https://" server.out || fail "the page's address does not say https"

output="$("$SIM" push --nad 12 --count 2 --interval 50 2>&1)" || fail "velko-sim: $output"
[[ "$(status -u "$WEB_USER:wrong")" == 401 ]] || fail "a wrong password was let in"
[[ "$(status -u "$WEB_USER:$WEB_PASSWORD")" == 200 ]] || fail "the right login was refused"
grep -q '"connectionCount":2' body.txt || fail "/api/status: not 2 connections: $(cat body.txt)"
plain="$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$HTTP_PORT/api/status")"
[[ "$plain" == 000 ]] || fail "plain HTTP was answered: $plain"

kill -INT "$SERVER_PID"
await_exit "$SERVER_PID" 10 || fail "still running 10 s after Ctrl+C"
((EXIT_CODE == 0)) || fail "exit code $EXIT_CODE after Ctrl+C, expected 0"
echo "PASS (wine_web_tls, $BITS-bit)"
