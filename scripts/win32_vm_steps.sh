#!/usr/bin/env bash
# The 32-bit leg's steps inside the emulated machine (win32_vm.sh puts this
# file on the data disk as steps.sh): each test program that ctest would run
# (the list in test_programs) under the 32-bit Wine loader, counted like the
# other legs (tests that ran = tests listed), then the headless server's and
# the window's end-to-end cases and the Windows Installer package's over the
# machine's loopback. Pictures of the window go to results/.
set -uo pipefail

readonly DATA=/velko
readonly BUILD_DIR="$DATA/build"
readonly RESULTS="$DATA/results"
readonly LOADER=/usr/lib/wine/wine
readonly WINESERVER=/usr/lib/wine/wineserver64
readonly SIM="$DATA/velko-sim"
source "$DATA/repo/scripts/wine_leg_support.sh"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix made with the image; the cases' own prefix folders are that one.
ln -s /var/lib/velko/wineprefix "$BUILD_DIR/wineprefix"
ln -s /var/lib/velko/wineprefix "$BUILD_DIR/wineprefix-window"
export WINEPREFIX="$BUILD_DIR/wineprefix"

# Tests that write files do so in the working folder.
cd /tmp
result=0
started=$SECONDS
"$WINESERVER" -p </dev/null >/dev/null 2>&1
listed=0
outputs=()
while read -r exe; do
    program="$BUILD_DIR/bin/$exe"
    name="$(basename "$exe" .exe)"
    # One process per program: the tests of a program share it, as they do on
    # Windows when an operator runs it.
    count="$(timeout 120 "$LOADER" "$program" --gtest_list_tests </dev/null 2>/dev/null |
        tr -d '\r' | grep -c '^  [^ ]')"
    if ((count == 0)); then
        echo "$name listed no tests under Wine"
        result=1
        continue
    fi
    listed=$((listed + count))
    program_started=$SECONDS
    timeout 900 "$LOADER" "$program" </dev/null >"$RESULTS/$name.out" 2>&1
    status=$?
    outputs+=("$RESULTS/$name.out")
    echo "$name: exit code $status, $count tests, $((SECONDS - program_started)) s"
    if ((status != 0)); then
        result=1
        tr -d '\r' <"$RESULTS/$name.out" | grep -E '^\[  FAILED  \]|Failure|error' | head -20
    fi
done <"$DATA/test_programs"
"$WINESERVER" -k >/dev/null 2>&1
count_gtest_results "$listed" "${outputs[@]}" || result=1
echo "test programs: $((SECONDS - started)) s"

# The Windows Installer case takes the packages the host made and, instead of
# a fresh prefix (minutes here), the machine's own.
msi_packages=("$DATA"/msi/VelkoPushServer-*-x86.msi)
export VELKO_MSI="${msi_packages[0]}" VELKO_MSI_UPGRADE="${msi_packages[1]}"
export VELKO_MSI_PREFIX=/var/lib/velko/wineprefix
for script in wine_console.sh wine_service.sh wine_web.sh wine_window.sh wine_msi.sh; do
    case_started=$SECONDS
    run_wine_case "$DATA/repo/tests/e2e/$script" 32 "$BUILD_DIR" "$LOADER" "$SIM" || result=1
    echo "$script: $((SECONDS - case_started)) s"
done
cp "$BUILD_DIR"/*.png "$RESULTS/" 2>/dev/null
exit "$result"
