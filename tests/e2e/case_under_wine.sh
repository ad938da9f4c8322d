# Sourced first by the wine_*.sh cases that run a console program: each runs
# in a network namespace of its own, wineserver included, because Wine's
# sockets are made by its server. Sets the case's arguments and the leg's
# Wine prefix, and brings in the process helpers.
#   CASE.sh BITS BUILD_DIR LOADER LINUX_SIM
if [[ -z "${VELKO_OWN_NETWORK:-}" ]]; then
    VELKO_OWN_NETWORK=1 exec bash "$(dirname "$0")/own_network.sh" bash "$0" "$@"
fi

readonly BITS="$1"
readonly BUILD_DIR="$(realpath "$2")"
readonly LOADER="$3"
readonly SIM="$(realpath "$4")"
readonly HYPHENS="-----------------------------------------------"
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
readonly WINESERVER=/usr/lib/wine/wineserver64
source "$(dirname "${BASH_SOURCE[0]}")/process_support.sh"

# begin_wine_case NAME FILE_PATTERN...: begin_case for this leg's case NAME;
# on every exit the case's Wine processes end with it.
begin_wine_case() {
    local name="$1"
    shift
    begin_case "$name, $BITS-bit" "$@"
    trap '"$WINESERVER" -k >/dev/null 2>&1; end_case' EXIT
    trap 'exit 1' INT TERM
}
