#!/usr/bin/env bash
# The Debian packages under a real systemd: the emulated machine
# (scripts/win32_vm.sh systemd) boots Debian 12 with systemd as PID 1 and runs
# systemd_steps.sh over the packages, installed with apt from its data disk.
#   systemd_package.sh DIST_DIR UPGRADE_DIR
# DIST_DIR holds both packages; UPGRADE_DIR the server's package of a higher
# version. Exit 0 pass, 1 fail, 77 when this host cannot make the machine.
set -uo pipefail

readonly ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly DIST_DIR="$1"
readonly UPGRADE_DIR="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs" "$work/upgrade"
cp "$DIST_DIR"/velko-push-server_*_amd64.deb "$DIST_DIR"/velkopushserver_*_amd64.deb "$work/debs/" &&
    cp "$UPGRADE_DIR"/velko-push-server_*_amd64.deb "$work/upgrade/" || {
    echo "FAIL: the packages are not in $DIST_DIR and $UPGRADE_DIR"
    exit 1
}
cp "$ROOT/tests/e2e/systemd_steps.sh" "$work/steps.sh"
bash "$ROOT/scripts/win32_vm.sh" systemd "$work"
