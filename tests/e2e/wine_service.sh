#!/usr/bin/env bash
# The headless server as a Windows service under Wine, whose service control
# manager runs services: installed with --install-service --log, started with
# net start, it answers the Linux velko-sim at 127.0.0.1:8442; net stop ends it
# in order (the shutdown lines in the log beside the .exe, state STOPPED);
# --uninstall-service removes it. Then a service whose port is taken stops with
# a non-zero exit code, and one installed with the web face's TLS and login
# serves over https with the login only. All in a network namespace of its
# own, wineserver included, because Wine's sockets are made by its server.
#   wine_service.sh BITS BUILD_DIR LOADER LINUX_SIM
# Exit 0 pass, 1 fail, 77 skipped.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/case_under_wine.sh"
source "$(dirname "${BASH_SOURCE[0]}")/service_under_wine.sh"

WORK_DIR="$(mktemp -d)"
HOLDER_PID=""
readonly LOG="$WORK_DIR/VelkoPushServer.log"

fail() {
    echo "FAIL (wine_service, $BITS-bit): $*"
    show_files 30 "$WORK_DIR"/*.out "$WORK_DIR"/*.err "$LOG"
    exit 1
}

cleanup() {
    end_process "$HOLDER_PID"
    # Leaves the prefix as it was, whatever failed.
    run cleanup velko-push-server.exe --uninstall-service
    "$WINESERVER" -k >/dev/null 2>&1
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cp "$BUILD_DIR/bin/velko-push-server.exe" "$WORK_DIR/" || fail "no velko-push-server.exe"
# One Wine session for the whole case: a server that exits when idle would,
# on its next start, start the installed automatic-start service by itself.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
run install velko-push-server.exe --install-service --log || fail "--install-service failed"
run again velko-push-server.exe --install-service --log && fail "a second install succeeded"
[[ "$(wc -l <"$WORK_DIR/again.err")" == 1 ]] || fail "not one line for a second install"
[[ "$(service_state)" == STOPPED ]] || fail "not installed stopped"

run start net start VelkoPushServer || fail "net start failed"
wait_for_state RUNNING
deadline=$((SECONDS + 60))
until grep -qs "Socket succesfully open, waiting for connection" "$LOG"; do
    ((SECONDS < deadline)) || fail "no log beside the .exe within 60 s"
    sleep 0.1
done
output="$("$SIM" push --nad 21 --count 2 --interval 50 2>&1)" || fail "velko-sim: $output"
echo "$output"
grep -q "2 requests, 2 exact" <<<"$output" || fail "the requests were not exact"

run stop net stop VelkoPushServer || fail "net stop failed"
wait_for_state STOPPED
grep -q "WIN32_EXIT_CODE *: *0 " "$WORK_DIR/query.out" || fail "exit code not 0 after a stop"
messages="$(cut -c25- "$LOG")"
expected=$'Ack received, connection finished\r
Waiting for connection\r
Server shutdown\r
'"$HYPHENS"$'\r'
[[ "$(tail -n 4 <<<"$messages")" =~ ^$expected$ ]] || fail "the log does not end with the shutdown lines"

# The port taken by a console server: the service stops with its own exit code 1.
(cd "$WORK_DIR" && exec "$LOADER" velko-push-server.exe >holder.out 2>holder.err </dev/null) &
HOLDER_PID=$!
deadline=$((SECONDS + 60))
until grep -qs "Socket succesfully open" "$WORK_DIR/holder.out"; do
    ((SECONDS < deadline)) || fail "the console server did not open port 8442"
    sleep 0.1
done
run start2 net start VelkoPushServer
wait_for_state STOPPED
grep "EXIT_CODE" "$WORK_DIR/query.out"
# 1066: ERROR_SERVICE_SPECIFIC_ERROR, the service's own code beside it.
grep -q "WIN32_EXIT_CODE *: *1066 " "$WORK_DIR/query.out" &&
    grep -q "SERVICE_EXIT_CODE *: *1 " "$WORK_DIR/query.out" ||
    fail "not service exit code 1 after the port could not be opened"
end_process "$HOLDER_PID"
HOLDER_PID=""

run uninstall velko-push-server.exe --uninstall-service || fail "--uninstall-service failed"
run gone velko-push-server.exe --uninstall-service && fail "the service is still there"
grep -q "not installed" "$WORK_DIR/gone.err" || fail "no 'not installed' after removing it"

# The web face's TLS and login options reach the service: it serves
# /api/status over https with the login only.
if command -v curl >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=localhost -addext "subjectAltName=IP:127.0.0.1" -keyout "$WORK_DIR/key.pem" \
        -out "$WORK_DIR/cert.pem" 2>/dev/null || fail "openssl could not make the certificate"
    hash="$(cd "$WORK_DIR" && printf 'service secret\n' | "$LOADER" velko-push-server.exe --hash-password)"
    printf 'operator:%s\n' "${hash%$'\r'}" >"$WORK_DIR/users.txt"
    run install_tls velko-push-server.exe --install-service --http 18443 --http-tls-cert cert.pem \
        --http-tls-key key.pem --http-users users.txt || fail "--install-service with TLS failed"
    run start_tls net start VelkoPushServer || fail "net start with TLS failed"
    wait_for_state RUNNING
    https() {
        curl -s --cacert "$WORK_DIR/cert.pem" --max-time 10 -o /dev/null -w '%{http_code}' "$@" \
            https://127.0.0.1:18443/api/status
    }
    deadline=$((SECONDS + 60))
    until [[ "$(https)" == 401 ]]; do
        ((SECONDS < deadline)) || fail "the service did not ask for the login within 60 s"
        sleep 0.2
    done
    [[ "$(https -u "operator:service secret")" == 200 ]] || fail "the service refused the login"
    run stop_tls net stop VelkoPushServer || fail "net stop with TLS failed"
    wait_for_state STOPPED
    run uninstall_tls velko-push-server.exe --uninstall-service || fail "--uninstall-service failed"
fi
echo "PASS (wine_service, $BITS-bit)"
