#!/usr/bin/env bash
# Builds release programs and writes the packages into dist/:
#   deb  velko-push-server_VERSION-1_amd64.deb (the service) and
#        velkopushserver_VERSION-1_amd64.deb (the window), Debian 12
#   msi  VelkoPushServer-VERSION-x64.msi and -x86.msi (scripts/package_msi.sh)
#   zip  the portable archives: the Linux tarball and the two Windows ZIPs
#        (packed from the MSI's release builds, which it makes first)
#   all  every one of them (the default)
# The Linux programs are built once, in build-release, for the Debian
# packages and the tarball alike, with Debian's hardening flags; no tests, no
# benchmarks. package.sh deb-release N repacks the Debian packages with the
# revision N into build-release/deb-N/ (the tests upgrade to it).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly DIST="$ROOT/dist"
readonly RELEASE_DIR="$ROOT/build-release"

# The release build of the Linux programs, configured for PACKAGE (deb or
# empty: the portable folder) and REVISION; reconfiguring only changes what
# is packed, so nothing is compiled again.
configure_linux_release() {
    local package="$1" revision="$2" cppflags cxxflags ldflags
    # Debian's flags for packages, with every hardening it offers.
    cppflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
    ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
    use_compiler_cache
    cmake -S "$ROOT" -B "$RELEASE_DIR" "${CACHE_OPTIONS[@]}" -DCMAKE_BUILD_TYPE=Release -DVELKO_WERROR=ON \
        -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DVELKO_PACKAGE="$package" -DVELKO_PACKAGE_RELEASE="$revision" >/dev/null
}

build_linux_release() {
    echo "=== Linux release build in $(basename "$RELEASE_DIR")"
    configure_linux_release deb 1 &&
        cmake --build "$RELEASE_DIR" -j "$JOBS" --target VelkoPushServer velko-push-server velko-sim
}

# pack DIR OUT_DIR: runs the build folder's CPack into OUT_DIR.
pack() {
    local dir="$1" out="$2"
    mkdir -p "$out"
    (cd "$dir" && cpack -B "$out/.cpack" >"$out/.cpack.log" 2>&1) ||
        { tail -20 "$out/.cpack.log"; return 1; }
    find "$out/.cpack" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \) \
        -exec mv -f {} "$out/" \;
    rm -rf "$out/.cpack" "$out/.cpack.log"
}

package_deb() {
    build_linux_release && configure_linux_release deb 1 && pack "$RELEASE_DIR" "$DIST"
}

# The Debian packages again with a higher revision: the same programs, a
# version that an installed package is upgraded to.
package_deb_revision() {
    local revision="$1"
    [[ -x "$RELEASE_DIR/bin/velko-push-server" ]] || build_linux_release || return 1
    configure_linux_release deb "$revision" && pack "$RELEASE_DIR" "$RELEASE_DIR/deb-$revision"
    local status=$?
    configure_linux_release deb 1
    return $status
}

package_msi() {
    bash "$ROOT/scripts/package_msi.sh"
}

package_zip() {
    build_linux_release && configure_linux_release "" 1 && pack "$RELEASE_DIR" "$DIST" || return 1
    configure_linux_release deb 1 || return 1
    local dir
    for dir in build-win64 build-win32; do
        if [[ ! -f "$ROOT/$dir/bin/velko-push-server.exe" ]]; then
            package_msi || return 1
        fi
        pack "$ROOT/$dir" "$DIST" || return 1
    done
}

what="${1:-all}"
install_missing_packages "${PACKAGING_PACKAGES[@]}"
case "$what" in
deb) package_deb ;;
msi) package_msi ;;
zip) package_zip ;;
all) package_deb && package_msi && package_zip ;;
deb-release) package_deb_revision "$2" ;;
*)
    echo "usage: package.sh [deb|msi|zip|all] | package.sh deb-release REVISION"
    exit 2
    ;;
esac || { echo "package.sh $what: FAILED"; exit 1; }
[[ "$what" == deb-release ]] || ls -l "$DIST"
