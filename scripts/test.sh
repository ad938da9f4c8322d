#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs the
# whole test suite: the normal build, the core under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets (corpus replay
# and a short run), and the core built for 32- and 64-bit Windows with its tests
# under Wine (scripts/windows_leg.sh).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages

export QT_QPA_PLATFORM=offscreen
failed=0

echo "=== normal build"
configure_and_build build -DVELKO_WERROR=ON
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

# The ThreadSanitizer build compiles the HTTP library's code with ours (its
# whole header): it cannot see the locks inside Debian's compiled library.
HTTPLIB_INCLUDE="$(stage_httplib_header)" || { echo "the HTTP library's header could not be staged"; exit 1; }

echo "=== ThreadSanitizer"
configure_and_build build-tsan -DVELKO_WERROR=ON -DVELKO_SANITIZE=thread \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF -DVELKO_HTTPLIB_INCLUDE="$HTTPLIB_INCLUDE"
(cd "$ROOT/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DVELKO_WERROR=ON -DVELKO_SANITIZE=address \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF
(cd "$ROOT/build-asan" && ASAN_OPTIONS="detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

echo "=== Fuzzing: corpus replay, then 60 s per target"
CC=clang CXX=clang++ configure_and_build build-fuzz -DVELKO_WERROR=ON -DVELKO_BUILD_FUZZ=ON \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF
bash "$ROOT/fuzz/run_fuzz.sh" "$ROOT/build-fuzz" 60 || failed=1

echo "=== Windows, 32- and 64-bit, under Wine"
bash "$ROOT/scripts/windows_leg.sh" || failed=1

if ((failed)); then
    echo "TEST SUITE FAILED"
    exit 1
fi
echo "TEST SUITE PASSED"
