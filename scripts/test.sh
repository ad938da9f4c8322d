#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs the
# whole test suite: the normal build, the core under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets (corpus replay
# and a short run), the packages (scripts/package.sh: Debian's, checked by
# lintian and under a real systemd in the emulated machine, the Windows
# Installer's and the portable ones), the alert rules under promtool, and the
# core built for 32- and 64-bit Windows with its tests under Wine
# (scripts/windows_leg.sh). Ends with a table of each stage's time.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
STAGE_NAMES=()
STAGE_TIMES=()
stage_started=$SECONDS

# stage NAME: the stage before it ends here; its time goes into the table.
stage() {
    end_stage
    STAGE_NAMES+=("$1")
    stage_started=$SECONDS
    echo "=== $1"
}
end_stage() {
    ((${#STAGE_NAMES[@]} > ${#STAGE_TIMES[@]})) && STAGE_TIMES+=($((SECONDS - stage_started)))
    return 0
}
print_stage_times() {
    end_stage
    local i
    echo "Stage times:"
    for i in "${!STAGE_NAMES[@]}"; do
        printf '  %-58s %3d:%02d\n' "${STAGE_NAMES[$i]}" $((STAGE_TIMES[i] / 60)) $((STAGE_TIMES[i] % 60))
    done
    printf '  %-58s %3d:%02d\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
}

stage "packages this run needs"
install_test_packages

export QT_QPA_PLATFORM=offscreen
# The skipped tests of every stage, with their reasons, listed at the end.
mkdir -p "$ROOT/build"
export VELKO_SKIP_LIST="$ROOT/build/skipped.txt"
: >"$VELKO_SKIP_LIST"
read -r cache_hits_before cache_misses_before < <(compiler_cache_counts)
failed=0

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

stage "normal build"
configure_and_build build -DVELKO_WERROR=ON
run_ctest normal build || failed=1

stage "ThreadSanitizer"
configure_and_build build-tsan -DVELKO_WERROR=ON -DVELKO_SANITIZE=thread \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF
run_ctest ThreadSanitizer build-tsan "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1" ||
    failed=1

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DVELKO_WERROR=ON -DVELKO_SANITIZE=address \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF
run_ctest "ASan + UBSan" build-asan ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 || failed=1

stage "Fuzzing: corpus replay, then 60 s per target"
# The fuzz targets and what they link, not the programs.
CC=clang CXX=clang++ configure_build build-fuzz -DVELKO_WERROR=ON -DVELKO_BUILD_FUZZ=ON \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF
cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target fuzz_targets
bash "$ROOT/fuzz/run_fuzz.sh" "$ROOT/build-fuzz" 60 || failed=1

# Before the Windows leg, whose Installer cases take the packages made here.
stage "Packages into dist/: deb, msi, zip (release builds)"
rm -rf "$ROOT/dist"
bash "$ROOT/scripts/package.sh" all || failed=1

stage "Lint: lintian, desktop-file-validate, promtool rules"
bash "$ROOT/tests/e2e/deb_lint.sh" "$ROOT/dist" || failed=1
# The alert rules load, and each fires where it should and only there.
promtool check rules "$ROOT/contrib/prometheus/velko-push-server.rules.yml" || failed=1
promtool test rules "$ROOT/contrib/prometheus/velko-push-server.rules.test.yml" || failed=1

# The Debian packages under a real systemd, in the emulated machine, beside the
# Windows leg: both mostly wait on an emulated CPU or on Wine. The repack
# comes first, since the leg then builds in the same release folder.
readonly SYSTEMD_STAGE="Debian packages under a real systemd (beside the Windows leg)"
readonly SYSTEMD_LOG="$ROOT/build/systemd-stage.log"
systemd_stage() {
    local status=0
    bash "$ROOT/tests/e2e/systemd_package.sh" "$ROOT/dist" "$ROOT/build-release/deb-2" ||
        status=$?
    if ((status == 77)); then
        echo "Debian packages under systemd: not run, this host cannot make the emulated machine"
        echo "$SYSTEMD_STAGE: this host cannot make the emulated machine" >>"$VELKO_SKIP_LIST"
        return 0
    fi
    return "$status"
}
systemd_pid=""
systemd_started=$SECONDS
# The same programs repacked with a higher revision, to upgrade to.
if bash "$ROOT/scripts/package.sh" deb-release 2; then
    systemd_stage </dev/null >"$SYSTEMD_LOG" 2>&1 &
    systemd_pid=$!
else
    failed=1
fi

stage "Windows, 32- and 64-bit, under Wine"
bash "$ROOT/scripts/windows_leg.sh" || failed=1

if [[ -n "$systemd_pid" ]]; then
    wait "$systemd_pid" || failed=1
    end_stage
    STAGE_NAMES+=("$SYSTEMD_STAGE")
    STAGE_TIMES+=($((SECONDS - systemd_started)))
    echo "=== $SYSTEMD_STAGE: its output"
    cat "$SYSTEMD_LOG"
fi

print_stage_times
read -r cache_hits cache_misses < <(compiler_cache_counts)
cache_hits=$((cache_hits - cache_hits_before))
cache_misses=$((cache_misses - cache_misses_before))
if ((cache_hits + cache_misses)); then
    echo "Compiler cache: $cache_hits hits, $cache_misses misses" \
        "($((100 * cache_hits / (cache_hits + cache_misses))) % hits) in $COMPILER_CACHE"
fi
echo "Skipped here (what this host cannot do):"
if [[ -s "$VELKO_SKIP_LIST" ]]; then
    sort -u "$VELKO_SKIP_LIST" | sed 's/^/  /'
else
    echo "  nothing"
fi
if ((failed)); then
    echo "TEST SUITE FAILED"
    exit 1
fi
echo "TEST SUITE PASSED"
