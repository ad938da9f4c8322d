#!/usr/bin/env bash
# The Debian packages as a Debian developer reads them: lintian with no E:
# tag (its W: tags are printed), and the window's desktop entry validated.
#   deb_lint.sh DIST_DIR
set -uo pipefail

readonly DIST_DIR="$1"
packages=("$DIST_DIR"/velko-push-server_*_amd64.deb "$DIST_DIR"/velkopushserver_*_amd64.deb)
for package in "${packages[@]}"; do
    [[ -f "$package" ]] || { echo "FAIL: no $package"; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

result=0
# lintian refuses nothing as root; it only says so.
lintian --tag-display-limit 0 "${packages[@]}" 2>&1 | grep -v "running with root privileges" |
    tee "$work/lintian.txt"
if grep -q "^E: " "$work/lintian.txt"; then
    echo "FAIL: lintian reports errors"
    result=1
fi
echo "lintian: $(grep -c "^E: " "$work/lintian.txt") errors, $(grep -c "^W: " "$work/lintian.txt") warnings"

dpkg-deb -x "$DIST_DIR"/velkopushserver_*_amd64.deb "$work/window"
entry="$work/window/usr/share/applications/VelkoPushServer.desktop"
if [[ ! -f "$entry" ]]; then
    echo "FAIL: the window's package holds no desktop entry"
    result=1
elif ! desktop-file-validate "$entry" || [[ -n "$(desktop-file-validate "$entry")" ]]; then
    echo "FAIL: desktop-file-validate: $(desktop-file-validate "$entry")"
    result=1
elif ! grep -qx "Name=VelkoPushServer v1.3" "$entry"; then
    echo "FAIL: the menu name is not \"VelkoPushServer v1.3\""
    result=1
else
    echo "desktop-file-validate: clean"
fi
exit $result
