#!/usr/bin/env bash
# The Windows portable package: CPack's ZIP of the leg's build holds one
# folder with the window, the headless server, the simulator and the README,
# each program linked so that it needs only the system's own DLLs and
# carrying its application manifest, and the window carries its version.
#   wine_package.sh BITS BUILD_DIR LOADER LINUX_SIM    exit 0 pass, 77 skipped, else fail
set -uo pipefail

readonly BITS="$1"
readonly BUILD_DIR="$(cd "$2" && pwd)"
readonly EXPECTED_FILES="README.md
VelkoPushServer.exe
velko-push-server.exe
velko-sim.exe"
# The DLLs that every Windows installation has.
readonly SYSTEM_DLLS="advapi32.dll comctl32.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msimg32.dll
msvcrt.dll mswsock.dll ole32.dll shell32.dll user32.dll ws2_32.dll wsock32.dll"

WORK_DIR="$(mktemp -d)"
trap 'rm -rf "$WORK_DIR"' EXIT

fail() {
    echo "FAIL (wine_package, $BITS-bit): $*"
    exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools cpack unzip
objdump="$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$BUILD_DIR/CMakeCache.txt")"
strings="${objdump%objdump}strings"
[[ -x "$objdump" && -x "$strings" ]] || fail "no objdump and strings of the target in $BUILD_DIR"

(cd "$BUILD_DIR" && cpack -B "$WORK_DIR/package" >"$WORK_DIR/cpack.log" 2>&1) ||
    fail "cpack: $(tail -5 "$WORK_DIR/cpack.log")"
zips=("$WORK_DIR"/package/*.zip)
((${#zips[@]} == 1)) && [[ -f "${zips[0]}" ]] || fail "not one ZIP: ${zips[*]}"
echo "package: $(basename "${zips[0]}")"
unzip -q "${zips[0]}" -d "$WORK_DIR/unpacked" || fail "the ZIP does not unpack"

folders=("$WORK_DIR"/unpacked/*)
((${#folders[@]} == 1)) && [[ -d "${folders[0]}" ]] || fail "not one folder in the ZIP"
files="$(cd "${folders[0]}" && find . -type f | sed 's#^\./##' | LC_ALL=C sort)"
[[ "$files" == "$EXPECTED_FILES" ]] || fail "the folder holds:
$files
instead of:
$EXPECTED_FILES"

for program in "${folders[0]}"/*.exe; do
    imports="$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr '[:upper:]' '[:lower:]')"
    [[ -n "$imports" ]] || fail "$(basename "$program"): no imports read"
    for dll in $imports; do
        grep -qw -- "$dll" <<<"$SYSTEM_DLLS" ||
            fail "$(basename "$program") needs $dll, which Windows does not bring"
    done
    echo "$(basename "$program"): imports only system DLLs ($(echo $imports))"
done

# Each program's manifest: the rights of whoever starts it (no per-user
# VirtualStore for a write under Program Files), Windows 7 to 11 by their
# ids, and the window's themed common controls.
for program in "${folders[0]}"/*.exe; do
    manifest="$("$strings" -n 8 "$program")"
    for text in 'requestedExecutionLevel level="asInvoker"' 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
        4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
        8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        grep -qF -- "$text" <<<"$manifest" || fail "$(basename "$program")'s manifest lacks $text"
    done
done
grep -qF 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
    <<<"$("$strings" -n 8 "${folders[0]}/VelkoPushServer.exe")" ||
    fail "VelkoPushServer.exe does not ask for the common controls 6"
echo "manifests: asInvoker, Windows 7 to 11, the window's common controls 6"

version="$("$strings" -n 3 -el "${folders[0]}/VelkoPushServer.exe")"
for text in ProductVersion 1.3 VelkoPushServer.exe; do
    grep -qxF "$text" <<<"$version" || fail "VelkoPushServer.exe has no version text \"$text\""
done
echo "PASS (wine_package, $BITS-bit)"
