#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs the
# whole test suite: the normal build, the core under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets (corpus replay
# and a short run), the packages (scripts/package.sh: Debian's, checked by
# lintian and under a real systemd in the emulated machine, the Windows
# Installer's and the portable ones), the alert rules under promtool, and the
# core built for 32- and 64-bit Windows with its tests under Wine
# (scripts/windows_leg.sh). Ends with a table of each stage's time, the
# compiler cache's hits and the tests this host skipped, with their reasons.
#
# The stages run in two lanes side by side: the Linux builds and their tests
# in one; the packages, the emulated machine and the Windows leg, which
# mostly wait on an emulated CPU or on Wine, in the other. They share no
# build folder. The second lane's output follows the first's.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mkdir -p "$ROOT/build-logs"
readonly STAGE_TIMES="$ROOT/build-logs/stage-times.txt"
readonly SECOND_LANE_LOG="$ROOT/build-logs/second-lane.log"
# The skipped tests of every stage, with their reasons, listed at the end.
export VELKO_SKIP_LIST="$ROOT/build-logs/skipped.txt"
: >"$STAGE_TIMES"
: >"$VELKO_SKIP_LIST"

# run_stage NAME FUNCTION...: one stage; its lane, name, time and result go
# to the table. A stage function checks each of its steps itself (a function
# called as a condition runs without errexit).
LANE=1
run_stage() {
    local name="$1" started=$SECONDS status=0
    shift
    echo "=== $name"
    "$@" || status=1
    printf '%s\t%s\t%s\t%s\n' "$LANE" "$name" $((SECONDS - started)) "$status" >>"$STAGE_TIMES"
    ((status == 0)) || echo "=== $name: FAILED"
    return 0
}

# run_ctest LABEL BUILD_DIR [VARIABLE=VALUE...]: the build's tests, their
# skips noted under LABEL.
run_ctest() {
    local label="$1" dir="$ROOT/$2" status=0
    shift 2
    (cd "$dir" && env "$@" ctest --output-on-failure -j "$JOBS" --timeout 300 \
        --output-junit "$dir/junit.xml") || status=1
    python3 "$ROOT/scripts/skipped_tests.py" "$label" "$dir/junit.xml" >>"$VELKO_SKIP_LIST"
    return "$status"
}

normal_stage() {
    configure_and_build build -DVELKO_WERROR=ON && run_ctest normal build
}

thread_sanitizer_stage() {
    configure_and_build build-tsan -DVELKO_WERROR=ON -DVELKO_SANITIZE=thread \
        -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF &&
        run_ctest ThreadSanitizer build-tsan "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
}

address_sanitizer_stage() {
    configure_and_build build-asan -DVELKO_WERROR=ON -DVELKO_SANITIZE=address \
        -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF &&
        run_ctest "ASan + UBSan" build-asan ASAN_OPTIONS=detect_leaks=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# The fuzz targets and what they link, not the programs.
fuzz_stage() {
    CC=clang CXX=clang++ configure_build build-fuzz -DVELKO_WERROR=ON -DVELKO_BUILD_FUZZ=ON \
        -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF &&
        cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target fuzz_targets &&
        bash "$ROOT/fuzz/run_fuzz.sh" "$ROOT/build-fuzz" 60
}

# Before the Windows leg, whose Installer cases take the packages made here.
packages_stage() {
    rm -rf "$ROOT/dist"
    bash "$ROOT/scripts/package.sh" all
}

lint_stage() {
    local status=0
    bash "$ROOT/tests/e2e/deb_lint.sh" "$ROOT/dist" || status=1
    # The alert rules load, and each fires where it should and only there.
    promtool check rules "$ROOT/contrib/prometheus/velko-push-server.rules.yml" || status=1
    promtool test rules "$ROOT/contrib/prometheus/velko-push-server.rules.test.yml" || status=1
    return "$status"
}

# The Debian packages under a real systemd, in the emulated machine. The
# same programs repacked with a higher revision, to upgrade to, are packed
# before it, since the Windows leg beside it builds in the same release folder.
systemd_stage() {
    local status=0
    bash "$ROOT/tests/e2e/systemd_package.sh" "$ROOT/dist" "$ROOT/build-release/deb-2" ||
        status=$?
    if ((status == 77)); then
        echo "Debian packages under systemd: not run, this host cannot make the emulated machine"
        echo "systemd: the Debian packages: this host cannot make the emulated machine" \
            >>"$VELKO_SKIP_LIST"
        return 0
    fi
    return "$status"
}

# The emulated machine's image (made once per machine, then kept) is made
# from the start, beside both lanes: the systemd stage and a 32-bit leg
# that needs the machine wait for it only if it is not ready by then.
image_stage() {
    local status=0
    bash "$ROOT/scripts/win32_vm.sh" image >/dev/null || status=$?
    ((status == 77)) && return 0
    return "$status"
}

windows_stage() {
    bash "$ROOT/scripts/windows_leg.sh"
}

readonly SYSTEMD_STAGE="Debian packages under a real systemd (emulated machine)"
readonly SYSTEMD_LOG="$ROOT/build-logs/systemd-stage.log"
readonly IMAGE_STAGE="the emulated machine's image (kept once made)"
readonly IMAGE_LOG="$ROOT/build-logs/image-stage.log"

# end_tree PID: the process and everything it started, ended.
end_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        end_tree "$child"
    done
    kill -TERM "$1" 2>/dev/null || true
}

# The second lane: the packages and what takes them. The systemd stage runs
# beside the Windows leg; its output follows the leg's.
second_lane() {
    run_stage "Packages into dist/: deb, msi, zip (release builds)" packages_stage
    run_stage "Lint: lintian, desktop-file-validate, promtool rules" lint_stage
    local systemd_pid=""
    if bash "$ROOT/scripts/package.sh" deb-release 2; then
        run_stage "$SYSTEMD_STAGE" systemd_stage </dev/null >"$SYSTEMD_LOG" 2>&1 &
        systemd_pid=$!
    else
        printf '%s\t%s\t0\t1\n' "$LANE" "$SYSTEMD_STAGE" >>"$STAGE_TIMES"
    fi
    run_stage "Windows, 32- and 64-bit, under Wine" windows_stage
    if [[ -n "$systemd_pid" ]]; then
        wait "$systemd_pid"
        cat "$SYSTEMD_LOG"
    fi
}

print_stage_times() {
    local lane name seconds status mark
    echo "Stage times (» marks the second lane, which runs beside the first, and + what runs beside both):"
    while IFS=$'\t' read -r lane name seconds status; do
        mark=" "
        ((lane == 2)) && mark="»"
        ((lane == 3)) && mark="+"
        ((status == 0)) || name="$name (FAILED)"
        printf '  %s %-66s %3d:%02d\n' "$mark" "$name" $((seconds / 60)) $((seconds % 60))
    done <"$STAGE_TIMES"
    printf '    %-66s %3d:%02d\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
}

# True when every stage ran and passed.
all_stages_passed() {
    local name status=0
    for name in "${STAGES[@]}"; do
        if ! cut -f2,4 "$STAGE_TIMES" | grep -qxF "$name"$'\t'0; then
            grep -qF "$name" "$STAGE_TIMES" || echo "stage not run: $name"
            status=1
        fi
    done
    return "$status"
}

print_compiler_cache() {
    local hits misses
    read -r hits misses < <(compiler_cache_counts)
    hits=$((hits - cache_hits_before))
    misses=$((misses - cache_misses_before))
    ((hits + misses)) || return 0
    echo "Compiler cache: $hits hits, $misses misses ($((100 * hits / (hits + misses))) % hits);" \
        "$(CCACHE_DIR="$COMPILER_CACHE" ccache --show-stats 2>/dev/null |
            sed -n 's|^ *Cache size (GB): *\([0-9.]*\) / \([0-9.]*\).*|\1 GB of \2 GB|p')" \
        "kept in $COMPILER_CACHE"
}

readonly STAGES=("packages this run needs" "normal build" "ThreadSanitizer"
                 "AddressSanitizer + UndefinedBehaviorSanitizer"
                 "Fuzzing: corpus replay, then 60 s per target"
                 "Packages into dist/: deb, msi, zip (release builds)"
                 "Lint: lintian, desktop-file-validate, promtool rules"
                 "$SYSTEMD_STAGE" "Windows, 32- and 64-bit, under Wine" "$IMAGE_STAGE")

run_stage "packages this run needs" install_test_packages
export QT_QPA_PLATFORM=offscreen
read -r cache_hits_before cache_misses_before < <(compiler_cache_counts)

(LANE=3 && run_stage "$IMAGE_STAGE" image_stage) </dev/null >"$IMAGE_LOG" 2>&1 &
image_pid=$!
(LANE=2 && second_lane) </dev/null >"$SECOND_LANE_LOG" 2>&1 &
second_lane_pid=$!
# A run that ends early (a signal, an error) leaves nothing it started behind.
trap 'end_tree "$second_lane_pid"; end_tree "$image_pid"' EXIT
trap 'exit 1' INT TERM
run_stage "normal build" normal_stage
run_stage "ThreadSanitizer" thread_sanitizer_stage
run_stage "AddressSanitizer + UndefinedBehaviorSanitizer" address_sanitizer_stage
run_stage "Fuzzing: corpus replay, then 60 s per target" fuzz_stage
echo "=== the second lane (packages, emulated machine, Windows): its output"
wait "$second_lane_pid" || true
wait "$image_pid" || true
trap - EXIT
cat "$IMAGE_LOG" "$SECOND_LANE_LOG"

print_stage_times
print_compiler_cache
echo "Skipped here (what this host cannot do):"
if [[ -s "$VELKO_SKIP_LIST" ]]; then
    sort -u "$VELKO_SKIP_LIST" | sed 's/^/  /'
else
    echo "  nothing"
fi
if ! all_stages_passed; then
    echo "TEST SUITE FAILED"
    exit 1
fi
echo "TEST SUITE PASSED"
