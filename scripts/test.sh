#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs the
# whole test suite: the normal build, the core under ThreadSanitizer and under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets (corpus replay
# and a short run), the packages (scripts/package.sh: Debian's, checked by
# lintian and under a real systemd in the emulated machine, the Windows
# Installer's and the portable ones), and the core built for 32- and 64-bit
# Windows with its tests under Wine (scripts/windows_leg.sh). Ends with a
# table of each stage's time.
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
install_missing_packages "${PACKAGING_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
failed=0

stage "normal build"
configure_and_build build -DVELKO_WERROR=ON
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

stage "ThreadSanitizer"
configure_and_build build-tsan -DVELKO_WERROR=ON -DVELKO_SANITIZE=thread \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF
(cd "$ROOT/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DVELKO_WERROR=ON -DVELKO_SANITIZE=address \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_BENCH=OFF
(cd "$ROOT/build-asan" && ASAN_OPTIONS="detect_leaks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$JOBS" --timeout 300) || failed=1

stage "Fuzzing: corpus replay, then 60 s per target"
CC=clang CXX=clang++ configure_and_build build-fuzz -DVELKO_WERROR=ON -DVELKO_BUILD_FUZZ=ON \
    -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF
bash "$ROOT/fuzz/run_fuzz.sh" "$ROOT/build-fuzz" 60 || failed=1

# Before the Windows leg, whose Installer cases take the packages made here.
stage "Packages into dist/: deb, msi, zip (release builds)"
rm -rf "$ROOT/dist"
bash "$ROOT/scripts/package.sh" all || failed=1

stage "Debian packages: lintian, desktop-file-validate"
bash "$ROOT/tests/e2e/deb_lint.sh" "$ROOT/dist" || failed=1

stage "Debian packages under a real systemd (emulated machine)"
install_emulated_machine_packages
# The same programs repacked with a higher revision, to upgrade to.
if bash "$ROOT/scripts/package.sh" deb-release 2; then
    bash "$ROOT/tests/e2e/systemd_package.sh" "$ROOT/dist" "$ROOT/build-release/deb-2"
    status=$?
    if ((status == 77)); then
        echo "Debian packages under systemd: not run, this host cannot make the emulated machine"
    elif ((status != 0)); then
        failed=1
    fi
else
    failed=1
fi

stage "Windows, 32- and 64-bit, under Wine"
bash "$ROOT/scripts/windows_leg.sh" || failed=1

print_stage_times
if ((failed)); then
    echo "TEST SUITE FAILED"
    exit 1
fi
echo "TEST SUITE PASSED"
