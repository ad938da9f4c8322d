# Sourced by the wine_*.sh cases that drive the service VelkoPushServer in
# Wine's service control manager, after case_under_wine.sh. The case sets
# WORK_DIR and defines fail.

# Runs the program (or a Wine tool) in the work folder, output to NAME.out/.err.
run() {
    local name="$1"
    shift
    (cd "$WORK_DIR" && "$LOADER" "$@" >"$name.out" 2>"$name.err" </dev/null)
}

# The service's state as the service control manager reports it (STOPPED, RUNNING…).
service_state() {
    run query sc query VelkoPushServer
    sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' "$WORK_DIR/query.out" | tr -d '\r'
}

wait_for_state() {
    local wanted="$1" deadline=$((SECONDS + 60))
    until [[ "$(service_state)" == "$wanted" ]]; do
        ((SECONDS < deadline)) || fail "the service is not $wanted within 60 s"
        sleep 0.2
    done
}
