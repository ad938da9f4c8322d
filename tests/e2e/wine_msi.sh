#!/usr/bin/env bash
# The Windows Installer package under Wine's msiexec, silent as Group Policy
# runs it, in a fresh Wine prefix:
#  - installed plain: the programs and the README under Program Files (the
#    32-bit package under Program Files (x86) of a 64-bit prefix), the
#    shortcut, no service; removed: all gone;
#  - installed with SERVICE=1 LOG=1 and the web face's properties (HTTPS,
#    the login's users, files in a folder with a blank): the service
#    VelkoPushServer starts with Windows with all of them as options, runs,
#    answers the Linux velko-sim at 127.0.0.1:8442, logs to ProgramData,
#    nothing beside the programs, and lets only the login into its web face
#    over TLS (not checked where there is no openssl: the emulated machine);
#  - a higher version over it, given no properties: one product, the service
#    started anew with the options of the last install and answering;
#  - removed: service, programs and shortcut gone, the log kept.
# The firewall rule is the package's table (msi_tables.sh): Wine has none.
# The package is dist/'s when package.sh made it, else one made from the
# leg's build; the higher version always from the leg's build. In the
# emulated machine (no msitools) VELKO_MSI, VELKO_MSI_UPGRADE and
# VELKO_MSI_PREFIX (the machine's ready prefix) come from the leg.
#   wine_msi.sh BITS BUILD_DIR LOADER LINUX_SIM    exit 0 pass, 77 skipped, else fail
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/case_under_wine.sh"
source "$(dirname "${BASH_SOURCE[0]}")/service_under_wine.sh"
source "$(dirname "${BASH_SOURCE[0]}")/web_tls_support.sh"

readonly TESTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly REPO="$(cd "$TESTS_DIR/../.." && pwd)"
readonly ARCH="$( ((BITS == 64)) && echo x64 || echo x86)"
readonly SERVICE_KEY='HKLM\System\CurrentControlSet\Services\VelkoPushServer'
readonly UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
WORK_DIR="$(mktemp -d)"
# Wine must not add menu entries for the shortcut to this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEPREFIX="${VELKO_MSI_PREFIX:-$WORK_DIR/prefix}"

fail() {
    echo "FAIL (wine_msi, $BITS-bit): $*"
    show_files 30 "$WORK_DIR"/*.out "$WORK_DIR"/*.err "$WORK_DIR"/*.log "${SERVICE_LOG:-}"
    exit 1
}

# msiexec NAME ARGUMENTS...: one silent msiexec run, its verbose log in NAME.log.
msiexec() {
    local name="$1" started=$SECONDS
    shift
    run "$name" msiexec "$@" /qn '/l*v' "$(windows_path "$WORK_DIR/$name.log")" ||
        fail "msiexec $* ended with $?"
    echo "msiexec $*: $((SECONDS - started)) s"
}

windows_path() { "$LOADER" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "$LOADER" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# A folder the installer resolved, as its verbose log NAME.log shows it.
installer_folder() {
    local value
    value="$(tr -d '\r' <"$WORK_DIR/$1.log" | sed -n "s/^Property(S): $2 = //p" | tail -1)"
    [[ -n "$value" ]] || fail "no $2 in $1.log"
    unix_path "$value"
}

# registry_value KEY NAME: the value's data as reg query prints it.
registry_value() {
    run registry reg query "$1" /v "$2" || return 1
    tr -d '\r' <"$WORK_DIR/registry.out" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# The products of this name the installer has registered, as "NAME VERSION".
products() {
    run products reg query "$UNINSTALL_KEY" /s
    tr -d '\r' <"$WORK_DIR/products.out" | awk '
        /^HKEY/ { name = ""; version = "" }
        $1 == "DisplayName" { name = $3 }
        $1 == "DisplayVersion" { version = $3 }
        name == "VelkoPushServer" && version != "" { print name, version; name = "" }'
}

# wait_for_log COUNT: the service's log holds COUNT starts of the socket.
wait_for_log() {
    local deadline=$((SECONDS + 60))
    until (($(grep -c "Socket succesfully open, waiting for connection" "$SERVICE_LOG" 2>/dev/null) >= $1)); do
        ((SECONDS < deadline)) || fail "no start number $1 in $SERVICE_LOG within 60 s"
        sleep 0.1
    done
}

answers_pushes() {
    local output
    output="$("$SIM" push --nad 21 --count 2 --interval 50 2>&1)" || fail "velko-sim: $output"
    echo "$output"
    grep -q "2 requests, 2 exact" <<<"$output" || fail "the requests were not exact"
}

# installed_files FOLDER: the files of the programs' folder, sorted.
installed_files() {
    (cd "$1" 2>/dev/null && find . -type f | sed 's#^\./##' | LC_ALL=C sort)
}

cleanup() {
    # Whatever failed: the service stopped, Wine's server ended, the prefix gone.
    [[ -n "${SERVICE_LOG:-}" ]] && run cleanup net stop VelkoPushServer
    "$WINESERVER" -k >/dev/null 2>&1
    rm -rf "$WORK_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The packages: the one under test and a higher version of the same programs,
# each with its version in its name.
msi_version() { basename "$1" | sed -n 's/^VelkoPushServer-\([0-9.]*\)-x[68][64]\.msi$/\1/p'; }
readonly PACKAGE="$REPO/scripts/package_msi.sh"
msi="${VELKO_MSI:-}"
if [[ -z "$msi" ]]; then
    version="$(bash "$PACKAGE" version)" || fail "no version"
    msi="$REPO/dist/VelkoPushServer-$version-$ARCH.msi"
    if [[ ! -f "$msi" ]]; then
        msi="$WORK_DIR/VelkoPushServer-$version-$ARCH.msi"
        bash "$PACKAGE" make "$BUILD_DIR/bin" "$ARCH" "$version" "$msi" ||
            fail "no package made from $BUILD_DIR"
    fi
fi
readonly VERSION="$(msi_version "$msi")"
[[ -n "$VERSION" ]] || fail "no version in the name $msi"
upgrade="${VELKO_MSI_UPGRADE:-}"
if [[ -z "$upgrade" ]]; then
    next="$(bash "$PACKAGE" next-version)" || fail "no next version"
    upgrade="$WORK_DIR/VelkoPushServer-$next-$ARCH.msi"
    bash "$PACKAGE" make "$BUILD_DIR/bin" "$ARCH" "$next" "$upgrade" ||
        fail "no higher version made from $BUILD_DIR"
fi
readonly UPGRADE_VERSION="$(msi_version "$upgrade")"
echo "package: $msi"
if command -v msiinfo >/dev/null; then
    bash "$TESTS_DIR/msi_tables.sh" "$msi" "$ARCH" || fail "the package's tables"
fi

if [[ -z "${VELKO_MSI_PREFIX:-}" ]]; then
    started=$SECONDS
    "$LOADER" wineboot -i </dev/null >/dev/null 2>&1
    # The first boot's Wine session must end first: in it, Wine's installer
    # could not open the service it had just created when it came to start it.
    "$WINESERVER" -w
    echo "fresh Wine prefix: $((SECONDS - started)) s"
fi
# One Wine session for the whole case, as in wine_service.sh.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
cp "$msi" "$WORK_DIR/velko.msi" && cp "$upgrade" "$WORK_DIR/upgrade.msi" || fail "cannot copy the packages"
readonly MSI_PATH="$(windows_path "$WORK_DIR/velko.msi")"
readonly UPGRADE_PATH="$(windows_path "$WORK_DIR/upgrade.msi")"
readonly EXPECTED_FILES="README.md
VelkoPushServer.exe
velko-push-server.exe
velko-sim.exe"

# Plain: the programs and the shortcut, no service.
msiexec plain /i "$MSI_PATH"
if [[ "$ARCH" == x64 ]]; then
    program_files="$(installer_folder plain ProgramFiles64Folder)"
else
    program_files="$(installer_folder plain ProgramFilesFolder)"
    # A 64-bit Windows (or prefix) keeps 32-bit programs apart.
    if [[ -d "$WINEPREFIX/drive_c/windows/syswow64" && "$program_files" != */"Program Files (x86)"/ ]]; then
        fail "the 32-bit package went to $program_files"
    fi
fi
readonly INSTALL_DIR="${program_files}VelkoPushServer"
# Wine puts the shortcuts of a per-machine package into the user's menu; Windows
# into the menu of all users. Either way it is the folder the installer named.
readonly SHORTCUT="$(installer_folder plain ProgramMenuFolder)VelkoPushServer v1.3.lnk"
echo "installed in $(windows_path "$INSTALL_DIR")"
[[ "$(installed_files "$INSTALL_DIR")" == "$EXPECTED_FILES" ]] ||
    fail "$INSTALL_DIR holds: $(installed_files "$INSTALL_DIR")"
[[ -f "$SHORTCUT" ]] || fail "no shortcut $SHORTCUT"
grep -aq "VelkoPushServer.exe" "$SHORTCUT" || fail "the shortcut does not lead to VelkoPushServer.exe"
[[ "$(products)" == "VelkoPushServer $VERSION" ]] || fail "registered: $(products)"
run no_service sc query VelkoPushServer && fail "a service without SERVICE=1"
msiexec plain_removed /x "$MSI_PATH"
[[ ! -e "$INSTALL_DIR" && ! -e "$SHORTCUT" ]] || fail "left behind: $(ls "$INSTALL_DIR" "$SHORTCUT" 2>&1)"
[[ -z "$(products)" ]] || fail "still registered: $(products)"

# The service, with the web face over TLS and the login when openssl can make
# the certificate.
readonly HTTP_PORT=18444
readonly WEB_DIR="$WORK_DIR/web files"
web_properties=()
web_arguments=""
if command -v openssl >/dev/null && command -v curl >/dev/null; then
    make_tls_login "$WEB_DIR" "$BUILD_DIR/bin/velko-push-server.exe"
    cert="$(windows_path "$WEB_DIR/cert.pem")"
    key="$(windows_path "$WEB_DIR/key.pem")"
    users="$(windows_path "$WEB_DIR/users.txt")"
    web_properties=(HTTP="127.0.0.1:$HTTP_PORT" HTTP_ALLOW_HOST=localhost "HTTP_TLS_CERT=$cert"
                    "HTTP_TLS_KEY=$key" "HTTP_USERS=$users" METRICS_DEVICES=1)
    web_arguments=" --http 127.0.0.1:$HTTP_PORT --http-allow-host localhost --http-tls-cert \"$cert\""
    web_arguments+=" --http-tls-key \"$key\" --http-users \"$users\" --metrics-devices"
else
    echo "no openssl or curl: the service without its web face"
fi
msiexec service /i "$MSI_PATH" SERVICE=1 LOG=1 "${web_properties[@]}"
SERVICE_LOG="$(installer_folder service CommonAppDataFolder)VelkoPushServer/VelkoPushServer.log"
wait_for_state RUNNING
# Windows may quote the program's path in the service's command line; Wine's
# installer leaves it bare, which its service manager reads the same.
command_line="$(registry_value "$SERVICE_KEY" ImagePath)"
program="$(windows_path "$INSTALL_DIR")\\velko-push-server.exe"
arguments="--service --port 8442 --log --log-file \"$(windows_path "$SERVICE_LOG")\"$web_arguments"
[[ "$command_line" == "\"$program\" $arguments" || "$command_line" == "$program $arguments" ]] ||
    fail "the service runs
$command_line
instead of
$program $arguments"
[[ "$(registry_value "$SERVICE_KEY" Start)" == 0x2 ]] || fail "the service does not start with Windows"
wait_for_log 1
answers_pushes
[[ -z "$(find "$INSTALL_DIR" -name '*.log')" ]] || fail "a log beside the programs"
if [[ -n "$web_arguments" ]]; then
    cert_file="$WEB_DIR/cert.pem"
    deadline=$((SECONDS + 60))
    until [[ "$(https_status "$HTTP_PORT" "$cert_file")" == 401 ]]; do
        ((SECONDS < deadline)) || fail "no 401 from the web face without the login within 60 s"
        sleep 0.2
    done
    [[ "$(https_status "$HTTP_PORT" "$cert_file" -u "$WEB_USER:$WEB_PASSWORD")" == 200 ]] ||
        fail "the web face refused the login"
    grep -q '"connectionCount":2' "$WORK_DIR/body.txt" || fail "/api/status: $(cat "$WORK_DIR/body.txt")"
fi

# A higher version in place, double-clicked as it were (no properties): the
# service stopped, replaced, started anew with the options it had.
msiexec upgrade /i "$UPGRADE_PATH"
[[ "$(products)" == "VelkoPushServer $UPGRADE_VERSION" ]] || fail "after the upgrade: $(products)"
wait_for_state RUNNING
[[ "$(registry_value "$SERVICE_KEY" ImagePath)" == "$command_line" ]] ||
    fail "after the upgrade the service runs $(registry_value "$SERVICE_KEY" ImagePath)"
wait_for_log 2
answers_pushes
grep -q "Server shutdown" "$SERVICE_LOG" || fail "the old service did not shut down in order"

# Removed: nothing of it left but the log.
msiexec removed /x "$UPGRADE_PATH"
run gone sc query VelkoPushServer && fail "the service is still there"
[[ ! -e "$INSTALL_DIR" && ! -e "$SHORTCUT" ]] || fail "left behind: $(ls "$INSTALL_DIR" "$SHORTCUT" 2>&1)"
[[ -z "$(products)" ]] || fail "still registered: $(products)"
[[ -f "$SERVICE_LOG" ]] || fail "the log went with the package"
[[ "$(tail -n 2 "$SERVICE_LOG" | head -1 | tr -d '\r')" == *"Server shutdown" ]] ||
    fail "the log does not end with the shutdown lines"
SERVICE_LOG=""
echo "PASS (wine_msi, $BITS-bit)"
