#!/usr/bin/env bash
# Cross-builds the core, its tests and velko-sim for 32-bit Windows (the home
# platform) and 64-bit Windows with MinGW-w64, then runs the tests under Wine
# on 127.0.0.1. A Wine that cannot start a program can still exit 0, so each
# run also counts the tests that really ran and fails when any is missing.
#
# Some hosts cannot execute 32-bit programs at all; a probe decides that from
# a positive result only. There the 32-bit leg's tests run in an emulated
# machine (scripts/win32_vm.sh), and only where even that cannot be made is
# the leg built but not run. Each leg says in one line which way it ran.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/wine_leg_support.sh"
# With wixl and msiinfo: the msiexec case makes the package it upgrades to and
# reads the packages' tables.
install_windows_packages

export WINEDEBUG=-all
# No Mono or Gecko: the prefix must come up without asking anything.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Each width's own loader, never the /usr/bin/wine wrapper: with wine32
# installed it always starts the 32-bit loader, even for a 64-bit program.
# The probe's loaders may be pointed elsewhere to check the detection.
readonly WINE32="${VELKO_WINE32_LOADER:-/usr/lib/wine/wine}"
readonly WINE64="${VELKO_WINE64_LOADER:-/usr/lib/wine/wine64}"
readonly WINESERVER=/usr/lib/wine/wineserver64
readonly PROBE_LINE="velko wine probe: running"
readonly PROBE_EXIT=42

# start_wine PREFIX LOADER: a prefix of the build's own and a server that stays
# up, so each test's Wine process does not start (and wait for) a server of its own.
start_wine() {
    export WINEPREFIX="$1"
    "$2" wineboot -i </dev/null >/dev/null 2>&1
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$2" cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wine() {
    if [[ -n "${WINEPREFIX:-}" ]]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
    fi
}
trap stop_wine EXIT

# runs_programs LOADER PROBE: true only when the probe printed its exact line
# and exited with its own code. No launcher's error code is trusted.
runs_programs() {
    local loader="$1" probe="$2" output status
    output="$(WINEPREFIX="$(dirname "$probe")/probeprefix" timeout 300 "$loader" "$probe" \
        </dev/null 2>/dev/null)"
    status=$?
    WINEPREFIX="$(dirname "$probe")/probeprefix" "$WINESERVER" -k >/dev/null 2>&1 || true
    [[ $status -eq $PROBE_EXIT && "${output//$'\r'/}" == "$PROBE_LINE" ]]
}

# count_tests BUILD_DIR: compares the tests each test program listed with the
# ones that printed their own result line in the JUnit report.
count_tests() {
    local dir="$1" listed=0 per_program file program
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
    count_gtest_results "$listed" "$dir/junit.xml"
}

# run_leg BITS TOOLCHAIN LOADER: builds the leg, then runs its tests when this
# host can run its programs. A 32-bit leg that cannot run counts as passed once
# built; a 64-bit leg must run.
run_leg() {
    local bits="$1" toolchain="$2" loader="$3"
    echo "=== Windows $bits-bit ($toolchain)"
    # After the packages stage (which configured and packed this build)
    # nothing is left to configure or compile here.
    local dir
    dir="$(windows_build "$toolchain")" && cmake --build "$dir" -j "$JOBS" || return 1
    dir="$(basename "$dir")"
    local probe="$ROOT/$dir/wine_probe/wine_probe.exe"
    mkdir -p "$(dirname "$probe")"
    "$toolchain-w64-mingw32-gcc-posix" -static -O1 -o "$probe" "$ROOT/scripts/wine_probe.c" ||
        return 1
    if ! runs_programs "$loader" "$probe"; then
        if ((bits == 32)); then
            run_32_bit_leg_emulated "$ROOT/$dir"
            return
        fi
        echo "Windows $bits-bit: built; tests not run: Wine ($loader) cannot run them here"
        return 1
    fi
    start_wine "$ROOT/$dir/wineprefix" "$loader"
    rm -f "$ROOT/$dir/junit.xml" "$ROOT/$dir"/tests/*_tests.cmake
    local result=0
    (cd "$ROOT/$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300 \
        --test-output-size-passed 1000000 --output-junit "$ROOT/$dir/junit.xml") || result=1
    stop_wine
    note_skips "Windows $bits-bit" "$ROOT/$dir/junit.xml"
    count_tests "$ROOT/$dir" || result=1
    run_wine_end_to_end "$bits" "$ROOT/$dir" "$loader" || result=1
    echo "Windows $bits-bit: built; tests ran under $loader"
    return "$result"
}

# The end-to-end cases of the Windows programs: each tests/e2e/wine_*.sh script
# drives the leg's real .exe files from the Linux velko-sim over 127.0.0.1.
run_wine_end_to_end() {
    local bits="$1" dir="$2" loader="$3" script result=0
    for script in "$ROOT"/tests/e2e/wine_*.sh; do
        [[ -e "$script" ]] || continue
        run_wine_case "$script" "$bits" "$dir" "$loader" "$LINUX_SIM" || result=1
    done
    return "$result"
}

# A host whose kernel cannot run 32-bit programs runs the 32-bit leg in an
# emulated machine (scripts/win32_vm.sh); the package case needs no Wine and
# stays here. Where even that machine cannot be made, the leg says so and
# counts as not run, as before.
run_32_bit_leg_emulated() {
    local dir="$1" status result=0
    install_emulated_machine_packages
    bash "$ROOT/scripts/win32_vm.sh" leg "$dir" "$LINUX_SIM"
    status=$?
    note_skips "Windows 32-bit" "$dir"/vm-results/*.out "$dir"/vm-results/steps.log
    ((status == 77)) && return 0
    ((status == 0)) || result=1
    run_wine_case "$ROOT/tests/e2e/wine_package.sh" 32 "$dir" "$WINE32" "$LINUX_SIM" || result=1
    return "$result"
}

# The Linux simulator that plays the controllers for those cases.
# The packages' release build has it already (brought up to date here);
# without that build, one of its own.
echo "=== Linux velko-sim for the Windows end-to-end cases"
if [[ -f "$ROOT/build-release/CMakeCache.txt" ]]; then
    cmake --build "$ROOT/build-release" -j "$JOBS" --target velko-sim
    LINUX_SIM="$ROOT/build-release/bin/velko-sim"
else
    configure_and_build build-linux-sim -DVELKO_WERROR=ON -DVELKO_BUILD_APP=OFF \
        -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF
    LINUX_SIM="$ROOT/build-linux-sim/bin/velko-sim"
fi
readonly LINUX_SIM

# Both widths, or the one named: windows_leg.sh [32|64].
failed=0
case "${1:-both}" in
32) run_leg 32 i686 "$WINE32" || failed=1 ;;
64) run_leg 64 x86_64 "$WINE64" || failed=1 ;;
*)
    run_leg 32 i686 "$WINE32" || failed=1
    run_leg 64 x86_64 "$WINE64" || failed=1
    ;;
esac
if ((failed)); then
    echo "WINDOWS LEG FAILED"
    exit 1
fi
echo "WINDOWS LEG PASSED"
