# Sourced by the Windows leg (windows_leg.sh) and by the steps it runs inside
# the emulated machine (win32_vm_steps.sh): how a run of GoogleTest programs
# under Wine is counted, and how one end-to-end case is run and reported.

# count_gtest_results LISTED FILE...: passes only when every listed test
# printed its own "[       OK ]" (or "[  SKIPPED ]") line in FILE..., the
# output of the runs. A Wine that cannot start a program can still exit 0, so
# no exit code alone is trusted.
count_gtest_results() {
    local listed="$1" ok skipped
    shift
    # Only a test's own result line ends in its time; GoogleTest's summary
    # repeats the names of skipped and failed tests without one.
    ok="$(cat "$@" | grep -c '^\[       OK \] .* ([0-9]* ms)[[:space:]]*$' || true)"
    skipped="$(cat "$@" | grep -c '^\[  SKIPPED \] .* ([0-9]* ms)[[:space:]]*$' || true)"
    echo "Wine: $ok ran and passed, $skipped skipped, $listed listed"
    ((listed > 0 && ok > 0 && ok + skipped == listed))
}

# note_skips LABEL FILE...: the tests these outputs skipped, for the test
# suite's list (scripts/test.sh sets VELKO_SKIP_LIST; elsewhere, as in the
# emulated machine, nothing is noted).
note_skips() {
    local label="$1"
    shift
    [[ -n "${VELKO_SKIP_LIST:-}" ]] || return 0
    python3 "$(dirname "${BASH_SOURCE[0]}")/skipped_tests.py" "$label" "$@" >>"$VELKO_SKIP_LIST"
}

# run_wine_case SCRIPT BITS BUILD_DIR LOADER LINUX_SIM: one tests/e2e/wine_*.sh
# case; it exits 0 when passed, 77 when skipped, anything else when failed.
run_wine_case() {
    local script="$1" bits="$2" status output
    shift 2
    echo "--- $(basename "$script") ($bits-bit)"
    # Kept in a file of the case's name: a skip's reason is read from it.
    output="$(mktemp -d)/$(basename "$script" .sh).out"
    bash "$script" "$bits" "$@" </dev/null >"$output" 2>&1
    status=$?
    cat "$output"
    case "$status" in
    0) echo "--- $(basename "$script") ($bits-bit): passed" ;;
    77)
        echo "--- $(basename "$script") ($bits-bit): skipped"
        note_skips "Windows $bits-bit" "$output"
        ;;
    *)
        echo "--- $(basename "$script") ($bits-bit): FAILED"
        rm -rf "$(dirname "$output")"
        return 1
        ;;
    esac
    rm -rf "$(dirname "$output")"
}
