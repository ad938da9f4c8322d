#!/usr/bin/env bash
# The Windows Installer packages, made on Linux with wixl (msitools):
# Release builds of the three programs for 64- and 32-bit Windows, in the
# Windows builds that the Windows leg then tests (build-win64, build-win32),
# then one MSI per width into dist/.
#   package_msi.sh                                    both packages into dist/
#   package_msi.sh make BIN_DIR x64|x86 VERSION OUT   one package from programs
#       already built (the tests use it for a higher version to upgrade to)
#   package_msi.sh version | next-version   the packages' version, and the one
#       above it that the tests upgrade to
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly WXS="$ROOT/packaging/msi/VelkoPushServer.wxs"

# The version CMake's project() gives, as the three numbers an MSI compares.
project_version() {
    local version
    version="$(sed -n 's/^project(VelkoPushServer VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
    [[ "$version" == *.*.* ]] || version="$version.0"
    echo "$version"
}

# What wixl cannot write, set in the package after it: the components only
# wanted with or without the service (both while the package is removed: one
# whose condition is false then is left behind), the properties that a silent
# install passes on to the installer's own service (Group Policy, elevated
# installs), a plain shortcut to the window's program (wixl only makes
# advertised ones, which show no icon without an Icon row of their own), the
# firewall rollback's in-script mark (wixl leaves it out, which would run it
# at once instead of only on a failed install), and in the 64-bit package the
# 64-bit marks of the components and of the registry searches (which else
# read the 32-bit view, where the 64-bit package never writes).
finish_msi() {
    local msi="$1" arch="$2" query
    local queries=(
        "UPDATE Component SET Condition = 'NOT SERVICE=\"1\" OR REMOVE=\"ALL\"' WHERE Component = 'Server'"
        "UPDATE Component SET Condition = 'SERVICE=\"1\" OR REMOVE=\"ALL\"' WHERE Component = 'ServerService' OR Component = 'ServiceLogFolder'"
        "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SERVICE;PORT;BIND;LOG;HTTP;HTTP_ALLOW_HOST;HTTP_TLS_CERT;HTTP_TLS_KEY;HTTP_USERS;METRICS_DEVICES' WHERE Property = 'SecureCustomProperties'"
        "UPDATE CustomAction SET Type = 3442 WHERE Action = 'FirewallRollback'"
        "UPDATE Shortcut SET Target = '[#WindowExe]' WHERE Shortcut = 'WindowShortcut'"
    )
    # 256: 64-bit; 4: a registry value as the key path (the kept properties).
    [[ "$arch" == x64 ]] && queries+=("UPDATE Component SET Attributes = 256 WHERE Attributes = 0"
        "UPDATE Component SET Attributes = 260 WHERE Attributes = 4"
        "UPDATE RegLocator SET Type = 18")
    for query in "${queries[@]}"; do
        msibuild "$msi" -q "$query" || return 1
    done
}

# make_msi BIN_DIR ARCH VERSION OUT: the package of the programs in BIN_DIR.
make_msi() {
    local bin="$1" arch="$2" version="$3" out="$4" program_files
    case "$arch" in
    x64) program_files=ProgramFiles64Folder ;;
    x86) program_files=ProgramFilesFolder ;;
    *) echo "package_msi.sh: the width is x64 or x86, not $arch" >&2; return 2 ;;
    esac
    # wixl finds its sources by paths relative to where it runs: a staging folder.
    local stage program status=0
    stage="$(mktemp -d)"
    mkdir -p "$stage/bin"
    for program in VelkoPushServer.exe velko-push-server.exe velko-sim.exe; do
        cp "$bin/$program" "$stage/bin/" || { rm -rf "$stage"; return 1; }
    done
    cp "$ROOT/README.md" "$stage/"
    mkdir -p "$(dirname "$out")"
    out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
    (cd "$stage" && wixl -a "$arch" -D Version="$version" -D BinDir=bin -D SourceDir=. \
        -D ProgramFilesFolder="$program_files" -o "$out" "$WXS") &&
        finish_msi "$out" "$arch" || status=1
    rm -rf "$stage"
    return "$status"
}

# build_release ARCH TOOLCHAIN: the three programs, stripped, in the width's
# Windows build (build-win64 or build-win32); prints its bin folder.
build_release() {
    local arch="$1" toolchain="$2" dir
    echo "=== Windows $arch Release build" >&2
    dir="$(configure_windows_build "$toolchain")" || return 1
    cmake --build "$dir" -j "$JOBS" --target VelkoPushServer velko-push-server velko-sim >&2 &&
        "$toolchain-w64-mingw32-strip" "$dir"/bin/VelkoPushServer.exe \
            "$dir"/bin/velko-push-server.exe "$dir"/bin/velko-sim.exe &&
        echo "$dir/bin"
}

case "${1:-}" in
make)
    shift
    (($# == 4)) || { echo "usage: package_msi.sh make BIN_DIR x64|x86 VERSION OUT.msi" >&2; exit 2; }
    make_msi "$@"
    exit
    ;;
version)
    project_version
    exit
    ;;
next-version)
    version="$(project_version)"
    echo "${version%.*}.$((${version##*.} + 1))"
    exit
    ;;
esac

# The cross compilers; their toolchain files also name the Wine loaders.
install_windows_packages
version="$(project_version)"
bin_x64="$(build_release x64 x86_64)" &&
    make_msi "$bin_x64" x64 "$version" "$ROOT/dist/VelkoPushServer-$version-x64.msi" &&
    bin_x86="$(build_release x86 i686)" &&
    make_msi "$bin_x86" x86 "$version" "$ROOT/dist/VelkoPushServer-$version-x86.msi" || {
    echo "package_msi.sh: FAILED"
    exit 1
}
ls -l "$ROOT"/dist/VelkoPushServer-"$version"-*.msi
