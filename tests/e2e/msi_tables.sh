#!/usr/bin/env bash
# The tables of a Windows Installer package as msiinfo reads them: what wixl
# wrote and package_msi.sh set after it. Wine runs no firewall, so the netsh
# commands are checked here, as the package holds them, with the rest that a
# run under Wine cannot show (per-machine, 64-bit marks, the order of the
# upgrade's removal, the service's start type).
#   msi_tables.sh PACKAGE.msi x64|x86    exit 0 pass, 77 skipped, else fail
set -uo pipefail

readonly MSI="$1"
readonly ARCH="$2"

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools msiinfo
failures=0

fail() {
    echo "FAIL (msi_tables, $ARCH): $*"
    failures=$((failures + 1))
}

# table NAME: the table's rows, without msiinfo's three header lines.
table() {
    msiinfo export "$MSI" "$1" | tr -d '\r' | tail -n +4
}

# expect_row TABLE FIELD...: the table holds exactly this row.
expect_row() {
    local name="$1" IFS=$'\t'
    shift
    grep -qxF -- "$*" <<<"$(table "$name")" || fail "no row in $name: $(tr '\t' '|' <<<"$*")"
}

# column TABLE KEY N: the Nth column of the row whose first column is KEY.
column() {
    table "$1" | awk -F'\t' -v key="$2" -v n="$3" '$1 == key { print $n }'
}

case "$ARCH" in
x64) program_files=ProgramFiles64Folder template="x64;1033" attributes=256 locator=18 ;;
x86) program_files=ProgramFilesFolder template="Intel;1033" attributes=0 locator=2 ;;
*) echo "msi_tables.sh: x64 or x86, not $ARCH"; exit 2 ;;
esac
[[ -f "$MSI" ]] || { echo "FAIL (msi_tables, $ARCH): no $MSI"; exit 1; }
echo "msi_tables: $(basename "$MSI")"

grep -qxF "Template: $template" <<<"$(msiinfo suminfo "$MSI")" || fail "the platform is not $template"

# Per machine, the service off unless asked for, the silent install's
# properties passed on to the installer's service.
expect_row Property ALLUSERS 1
# The last install's properties come back from the registry unless given:
# put aside before the search, back after it, both in the window's sequence
# (double-click) and the silent one; then the port's default.
readonly KEPT_PROPERTIES=(SERVICE PORT BIND LOG HTTP HTTP_ALLOW_HOST HTTP_TLS_CERT HTTP_TLS_KEY HTTP_USERS
                          METRICS_DEVICES)
for property in "${KEPT_PROPERTIES[@]}"; do
    # HTTP_TLS_CERT: the registry value HttpTlsCert, the actions KeepHttpTlsCert…
    name="$(sed -E 's/(^|_)([A-Z])([A-Z]*)/\2\L\3/g' <<<"$property")"
    # 2: a raw value; 18: the same from the registry's 64-bit view.
    expect_row RegLocator "Last$name" 2 'Software\VelkoPushServer' "$name" "$locator"
    expect_row AppSearch "$property" "Last$name"
    [[ "$(table Registry | cut -f2-6)" == *"2	Software\VelkoPushServer\	$name	[$property]	Settings"* ]] ||
        fail "$property is not kept in the registry"
    expect_row CustomAction "Keep$name" 51 "GIVEN_$property" "[$property]" ''
    expect_row CustomAction "Restore$name" 51 "$property" "[GIVEN_$property]" ''
    for sequence_table in InstallUISequence InstallExecuteSequence; do
        keep="$(table "$sequence_table" | awk -F'\t' -v a="Keep$name" -v c="$property" '$1 == a && $2 == c { print $3 }')"
        restore="$(table "$sequence_table" | awk -F'\t' -v a="Restore$name" -v c="GIVEN_$property" '$1 == a && $2 == c { print $3 }')"
        search="$(table "$sequence_table" | awk -F'\t' '$1 == "AppSearch" { print $3 }')"
        [[ -n "$keep" && -n "$restore" && -n "$search" ]] && ((keep < search && search < restore)) ||
            fail "$property is not put aside and back around the search in $sequence_table"
    done
done
expect_row CustomAction DefaultPort 51 PORT 8442 ''
secure="$(column Property SecureCustomProperties 2)"
for property in "${KEPT_PROPERTIES[@]}" WIX_UPGRADE_DETECTED; do
    grep -qw "$property" <<<"${secure//;/ }" || fail "$property is not a secure property"
done

expect_row Directory INSTALLDIR "$program_files" VelkoPushServer
expect_row Directory LOGDIR CommonAppDataFolder VelkoPushServer
files="$(table File | cut -f2,3 | LC_ALL=C sort)"
[[ "$files" == $'Readme\tREADME.md
Server\tvelko-push-server.exe
ServerService\tvelko-push-server.exe
Simulator\tvelko-sim.exe
Window\tVelkoPushServer.exe' ]] || fail "the files are:
$files"

# One of the two copies of the server, both while the package is removed.
[[ "$(column Component Server 5)" == 'NOT SERVICE="1" OR REMOVE="ALL"' ]] ||
    fail "the plain server's condition is $(column Component Server 5)"
[[ "$(column Component ServerService 5)" == 'SERVICE="1" OR REMOVE="ALL"' ]] ||
    fail "the service's condition is $(column Component ServerService 5)"
[[ "$(column Component ServerService 6)" == ServiceExe ]] ||
    fail "the service's program is not its component's key file"
# 4: the kept properties' component has a registry value as its key path.
wrong="$(table Component | awk -F'\t' -v a="$attributes" '$4 != a + ($1 == "Settings" ? 4 : 0) { print $1 }')"
[[ -z "$wrong" ]] || fail "components with other attributes than $attributes: $wrong"

# The service: own process, automatic start, error control normal, started
# on install, stopped on install and removal, deleted on removal.
expect_row ServiceInstall Service VelkoPushServer 'VelkoPushServer v1.3' 16 2 1 '' '' '' '' \
    '--service --port [PORT][BIND_OPTION][LOG_OPTION][HTTP_OPTION][HTTP_ALLOW_HOST_OPTION][HTTP_TLS_CERT_OPTION][HTTP_TLS_KEY_OPTION][HTTP_USERS_OPTION][METRICS_DEVICES_OPTION]' \
    ServerService \
    'Answers every Velko controller that pushes to it with the write-data request.'
expect_row ServiceControl ServiceControl VelkoPushServer 163 '' 1 ServerService
expect_row CustomAction SetBindOption 51 BIND_OPTION ' --bind [BIND]' ''
expect_row CustomAction SetLogOption 51 LOG_OPTION ' --log --log-file "[LOGDIR]VelkoPushServer.log"' ''
expect_row CustomAction SetHttpOption 51 HTTP_OPTION ' --http [HTTP]' ''
expect_row CustomAction SetHttpAllowHostOption 51 HTTP_ALLOW_HOST_OPTION ' --http-allow-host [HTTP_ALLOW_HOST]' ''
# The files quoted: their paths may hold blanks.
expect_row CustomAction SetHttpTlsCertOption 51 HTTP_TLS_CERT_OPTION ' --http-tls-cert "[HTTP_TLS_CERT]"' ''
expect_row CustomAction SetHttpTlsKeyOption 51 HTTP_TLS_KEY_OPTION ' --http-tls-key "[HTTP_TLS_KEY]"' ''
expect_row CustomAction SetHttpUsersOption 51 HTTP_USERS_OPTION ' --http-users "[HTTP_USERS]"' ''
expect_row CustomAction SetMetricsDevicesOption 51 METRICS_DEVICES_OPTION ' --metrics-devices' ''
# Each option only when its property is set; the switches only when 1.
while read -r action condition; do
    [[ "$(column InstallExecuteSequence "$action" 2)" == "$condition" ]] ||
        fail "$action runs on $(column InstallExecuteSequence "$action" 2), not $condition"
done <<'CONDITIONS'
SetBindOption BIND
SetLogOption LOG="1"
SetHttpOption HTTP
SetHttpAllowHostOption HTTP_ALLOW_HOST
SetHttpTlsCertOption HTTP_TLS_CERT
SetHttpTlsKeyOption HTTP_TLS_KEY
SetHttpUsersOption HTTP_USERS
SetMetricsDevicesOption METRICS_DEVICES="1"
CONDITIONS

# The firewall: netsh from the system folder (type 50: a program named by a
# property), deferred (0x400) and not impersonated (0x800); the removal and
# the rollback go on whatever netsh answers (0x40).
expect_row CustomAction SetNetsh 51 NETSH '[SystemFolder]netsh.exe' ''
readonly RULE='advfirewall firewall add rule name="VelkoPushServer" dir=in action=allow program="[#ServiceExe]"'
readonly DELETE='advfirewall firewall delete rule name="VelkoPushServer"'
expect_row CustomAction FirewallAddUdp 3122 NETSH "$RULE protocol=UDP localport=[PORT]" ''
expect_row CustomAction FirewallAddWeb 3122 NETSH "$RULE protocol=TCP" ''
expect_row CustomAction FirewallRemove 3186 NETSH "$DELETE" ''
expect_row CustomAction FirewallRollback 3442 NETSH "$DELETE" ''
for type in $(column CustomAction FirewallAddUdp 2) $(column CustomAction FirewallRemove 2); do
    ((type & 0x400 && type & 0x800)) || fail "a firewall action of type $type is not deferred and elevated"
done

# When each runs: the rule with the service, removed with it; the older
# package removed before anything of the new one is installed.
sequence() { column InstallExecuteSequence "$1" 3; }
expect_row InstallExecuteSequence FirewallAddUdp '$ServerService=3' "$(sequence FirewallAddUdp)"
expect_row InstallExecuteSequence FirewallAddWeb '$ServerService=3 AND HTTP' "$(sequence FirewallAddWeb)"
expect_row InstallExecuteSequence FirewallRemove '$ServerService=2' "$(sequence FirewallRemove)"
expect_row InstallExecuteSequence FirewallRollback '$ServerService=3' "$(sequence FirewallRollback)"
in_order() {
    local previous=0 action number
    for action in "$@"; do
        number="$(sequence "$action")"
        [[ -n "$number" ]] && ((number > previous)) || { fail "not in this order: $*"; return; }
        previous="$number"
    done
}
in_order AppSearch RestoreMetricsDevices DefaultPort CostFinalize SetBindOption SetLogOption SetHttpOption \
    SetHttpAllowHostOption SetHttpTlsCertOption SetHttpTlsKeyOption SetHttpUsersOption SetMetricsDevicesOption \
    SetNetsh InstallValidate \
    RemoveExistingProducts InstallInitialize StopServices FirewallRemove DeleteServices InstallFiles \
    InstallServices FirewallRollback FirewallAddUdp FirewallAddWeb StartServices InstallFinalize

upgrade_code="$(column Property UpgradeCode 2)"
version="$(column Property ProductVersion 2)"
expect_row Upgrade "$upgrade_code" '' "$version" '' 1 '' WIX_UPGRADE_DETECTED
expect_row Shortcut WindowShortcut ProgramMenuFolder 'VelkoPushServer v1.3' Window '[#WindowExe]' '' \
    'UDP push server for Velko controllers' '' '' '' '' INSTALLDIR '' '' '' ''

if ((failures)); then
    exit 1
fi
echo "PASS (msi_tables, $ARCH)"
