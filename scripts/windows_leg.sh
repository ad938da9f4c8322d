#!/usr/bin/env bash
# Cross-builds the core, its tests and velko-sim for 32-bit Windows (the home
# platform) and 64-bit Windows with MinGW-w64, then runs the tests under Wine
# on 127.0.0.1. A Wine that cannot start a program can still exit 0, so each
# run also counts the tests that really ran and fails when any is missing.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_windows_packages

export WINEDEBUG=-all
# No Mono or Gecko: the prefix must come up without asking anything.
export WINEDLLOVERRIDES="mscoree,mshtml="

# start_wine PREFIX: a prefix of the build's own and a server that stays up, so
# each test's Wine process does not start (and wait for) a server of its own.
start_wine() {
    export WINEPREFIX="$1"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine() {
    if [[ -n "${WINEPREFIX:-}" ]]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
}
trap stop_wine EXIT

# count_tests BUILD_DIR: compares the tests each test program listed with the
# ones that printed their own "[       OK ]" line in the JUnit report.
count_tests() {
    local dir="$1" listed=0 ok skipped per_program file program
    for file in "$dir"/tests/*_tests.cmake; do
        program="$(basename "$file")"
        program="${program%%\[*}"
        per_program="$(grep -c '^ *add_test(' "$file" || true)"
        if ((per_program == 0)); then
            echo "$program listed no tests under Wine"
            return 1
        fi
        listed=$((listed + per_program))
    done
    ok="$(grep -c '^\[       OK \] ' "$dir/junit.xml" || true)"
    skipped="$(grep -c '^\[  SKIPPED \] ' "$dir/junit.xml" || true)"
    echo "Wine: $ok ran and passed, $skipped skipped, $listed listed"
    ((listed > 0 && ok > 0 && ok + skipped == listed))
}

# run_leg BUILD_DIR TOOLCHAIN
run_leg() {
    local dir="$1" toolchain="$2"
    echo "=== Windows ($toolchain) in $dir"
    configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-$toolchain.cmake" \
        -DVELKO_WERROR=ON -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF || return 1
    start_wine "$ROOT/$dir/wineprefix"
    rm -f "$ROOT/$dir/junit.xml" "$ROOT/$dir"/tests/*_tests.cmake
    local result=0
    (cd "$ROOT/$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300 \
        --test-output-size-passed 1000000 --output-junit "$ROOT/$dir/junit.xml") || result=1
    stop_wine
    count_tests "$ROOT/$dir" || result=1
    return "$result"
}

failed=0
run_leg build-win32 i686 || failed=1
run_leg build-win64 x86_64 || failed=1
if ((failed)); then
    echo "WINDOWS LEG FAILED"
    exit 1
fi
echo "WINDOWS LEG PASSED"
