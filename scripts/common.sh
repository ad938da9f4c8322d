# Shared by run.sh and test.sh: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"

# Debian 12 packages the build, the tests and the window need.
PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libboost-dev libssl-dev clang
          libclang-rt-14-dev fonts-dejavu-core fonts-liberation xdg-utils iproute2
          libsystemd-dev openssl curl jq python3 prometheus chromium nginx)

# apt waits for another apt's lock instead of failing; the package lists are
# read once a run (the scripts a run starts inherit VELKO_APT_UPDATED).
readonly APT_LOCK_WAIT_S=600
APT_OPTIONS=(-o DPkg::Lock::Timeout="$APT_LOCK_WAIT_S")

# apt-get update has no lock wait of its own for the lists: it is tried again
# while another apt holds them.
update_package_lists() {
    local waited=0 output
    while ! output="$(apt-get "${APT_OPTIONS[@]}" "$@" update -qq 2>&1)"; do
        if [[ "$output" != *"Could not get lock"* ]] || ((waited >= APT_LOCK_WAIT_S)); then
            echo "$output" >&2
            return 1
        fi
        sleep 5
        waited=$((waited + 5))
    done
    [[ -n "$output" ]] && echo "$output" >&2
    return 0
}

# install_missing_packages [PACKAGE...]: PACKAGES and the ones named, those
# not installed yet; says which it installs.
install_missing_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == "install ok installed" ]] ||
            missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "Installing ${#missing[@]} packages: ${missing[*]}"
    if [[ -z "${VELKO_APT_UPDATED:-}" ]]; then
        update_package_lists || return 1
        export VELKO_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTIONS[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# The Windows cross build and Wine. 32-bit programs need the i386 half of Wine:
# with the 64-bit half alone they exit 0 without running anything. The window
# tests run the .exe under Wine on a virtual X display and drive it with xdotool.
# wixl and msitools make the Installer packages and read their tables.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest
                  wine wine64 wine32:i386 fonts-wine xvfb xdotool x11-utils imagemagick
                  wixl msitools)

# The i386 package lists only appear after this, so it comes before the
# install, and the lists are read again.
add_i386_architecture() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    dpkg --add-architecture i386
    unset VELKO_APT_UPDATED
}

install_windows_packages() {
    add_i386_architecture
    install_missing_packages "${WINDOWS_PACKAGES[@]}" && bring_openssl_up_to_date
}

# The Windows builds take OpenSSL from Debian's source of the version that
# libssl-dev has here, and a mirror keeps only the sources of the versions it
# serves: an older libssl-dev (a machine's image may come with one) is brought
# to the mirror's own version, a security update besides.
bring_openssl_up_to_date() {
    local installed candidate
    installed="$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null)"
    candidate="$(apt-cache policy libssl-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')"
    [[ -n "$candidate" && "$candidate" != "(none)" && "$candidate" != "$installed" ]] || return 0
    echo "Upgrading libssl-dev from $installed to $candidate, the version whose source the mirror has"
    DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTIONS[@]}" install -y -qq \
        --no-install-recommends libssl-dev
}

# The Debian packages: dpkg-dev's build flags and dpkg-shlibdeps for CPack,
# and the tools that check the packages.
PACKAGING_PACKAGES=(dpkg-dev lintian desktop-file-utils)

# The emulated machine that runs the 32-bit Windows leg on hosts whose kernel
# cannot run 32-bit programs (scripts/win32_vm.sh).
EMULATED_MACHINE_PACKAGES=(qemu-system-x86 debootstrap e2fsprogs)

install_emulated_machine_packages() {
    install_missing_packages "${EMULATED_MACHINE_PACKAGES[@]}"
}

# What the test suite's stages need besides PACKAGES: the Linux window's own
# cases drive it on a virtual display (Xvfb, xdotool), and the compiler cache.
TEST_PACKAGES=(xvfb xdotool x11-utils unzip ccache)

# Everything every stage of the test suite needs, in one step at its start,
# so no stage finds a tool missing that only a later stage would bring.
install_test_packages() {
    add_i386_architecture
    install_missing_packages "${TEST_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}" \
        "${WINDOWS_PACKAGES[@]}" "${EMULATED_MACHINE_PACKAGES[@]}" && bring_openssl_up_to_date
}

# download_debian_source WORK PACKAGE=VERSION [apt-get options]: unpacks that
# Debian source package (its patches applied) into WORK, from the deb-src
# twins of the machine's own apt sources.
download_debian_source() {
    local work="$1" wanted="$2"
    shift 2
    # A source list of our own for this one download: the system's lists stay as they are.
    mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >"$work/parts/debian.sources"
    fi
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/parts/debian.list"
    fi
    local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
                   -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
    install_missing_packages dpkg-dev >&2
    # A list that offers no sources only warns; the download below decides.
    update_package_lists "${options[@]}" || true
    (cd "$work" && apt-get "${options[@]}" source -qq "$@" "$wanted" >&2)
}

# OpenSSL for the Windows builds: Debian ships none for MinGW, so the source
# package of the version libssl-dev has here is built static, the libraries
# only, once per machine, version and width. A lock keeps two runs from
# building the same one at once (this version knows no no-docs; build_libs
# builds none). Prints the folder to give CMake as OPENSSL_ROOT_DIR.
OPENSSL_CACHE=/var/cache/velko-openssl

# stage_openssl i686|x86_64
stage_openssl() {
    local arch="$1" version dir target work status=0
    case "$arch" in
    i686) target=mingw ;;
    x86_64) target=mingw64 ;;
    *) echo "stage_openssl: i686 or x86_64, not $arch" >&2; return 2 ;;
    esac
    version="$(dpkg-query -W -f='${Version}' libssl-dev)"
    dir="$OPENSSL_CACHE/$version/$arch"
    mkdir -p "$OPENSSL_CACHE"
    (
        flock 9
        [[ -f "$dir/lib/libssl.a" ]] && exit 0
        work="$(mktemp -d)"
        trap 'rm -rf "$work"' EXIT
        # A mirror may keep a security update's upstream tarball but not its
        # Debian part; that version's upstream source is then built as it is.
        download_debian_source "$work" "openssl=$version" --download-only || true
        cd "$work" || exit 1
        if [[ -f openssl_$version.dsc && -f openssl_$version.debian.tar.xz ]]; then
            dpkg-source --no-check -x "openssl_$version.dsc" source >&2 || exit 1
        else
            mkdir source && tar -xzf openssl_"${version%-*}".orig.tar.gz -C source \
                --strip-components=1 || exit 1
        fi
        cd source || exit 1
        echo "Building OpenSSL $version for $arch Windows (once per machine)" >&2
        ./Configure "$target" no-shared no-tests --cross-compile-prefix="$arch-w64-mingw32-" \
            --prefix="$dir" --libdir=lib >&2 &&
            nice -n 5 make -j"$JOBS" build_libs >&2 || exit 1
        rm -rf "$dir.partial"
        mkdir -p "$dir.partial/lib" "$dir.partial/include"
        cp libssl.a libcrypto.a "$dir.partial/lib/" &&
            cp -r include/openssl "$dir.partial/include/" &&
            cp LICENSE.txt "$dir.partial/" &&
            rm -rf "$dir" && mv "$dir.partial" "$dir"
    ) 9>"$OPENSSL_CACHE/lock" >&2 || status=1
    ((status == 0)) && echo "$dir"
    return "$status"
}

# The compiler cache, per machine beside the OpenSSL builds: every scripted
# build, Linux and MinGW, compiles through it once ccache is installed. Its key
# is the compiler and its whole command line (flags, defines, sanitizer), so a
# hit is the object the compiler would have made. Paths count from the clone
# and the clone's own path is mapped out of the objects, so a fresh clone in
# another folder of the machine hits as well.
readonly COMPILER_CACHE=/var/cache/velko-ccache
readonly COMPILER_CACHE_SIZE=6G
CACHE_OPTIONS=()

use_compiler_cache() {
    CACHE_OPTIONS=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=
                   -DVELKO_RELOCATABLE_OBJECTS=OFF)
    command -v ccache >/dev/null && mkdir -p "$COMPILER_CACHE" 2>/dev/null &&
        [[ -w "$COMPILER_CACHE" ]] || return 0
    export CCACHE_DIR="$COMPILER_CACHE" CCACHE_MAXSIZE="$COMPILER_CACHE_SIZE"
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
    CACHE_OPTIONS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                   -DVELKO_RELOCATABLE_OBJECTS=ON)
}

# compiler_cache_counts: "HITS MISSES" of the machine's cache so far.
compiler_cache_counts() {
    command -v ccache >/dev/null && [[ -d "$COMPILER_CACHE" ]] || { echo "0 0"; return; }
    CCACHE_DIR="$COMPILER_CACHE" ccache --print-stats 2>/dev/null | awk '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
        $1 == "cache_miss" { misses += $2 }
        END { print hits + 0, misses + 0 }'
}

# windows_build_dir TOOLCHAIN: build-win32 (i686) or build-win64 (x86_64).
windows_build_dir() {
    case "$1" in
    i686) echo "$ROOT/build-win32" ;;
    x86_64) echo "$ROOT/build-win64" ;;
    *) echo "no Windows build for $1" >&2; return 1 ;;
    esac
}

# configure_windows_build TOOLCHAIN: configures the Windows build of one width
# (i686 or x86_64) in build-win32 or build-win64, whose folder it prints:
# Release, with the tests and OpenSSL built static. The packages are made
# from it (packing it builds every target, the tests too) and the Windows leg
# tests it, so each width is compiled once a run.
configure_windows_build() {
    local toolchain="$1" dir openssl
    dir="$(windows_build_dir "$toolchain")" || return 1
    openssl="$(stage_openssl "$toolchain")" ||
        { echo "OpenSSL for $toolchain could not be staged" >&2; return 1; }
    use_compiler_cache
    # -O2, not Release's -O3: at -O3 GCC 12 warns of overlapping copies that
    # cannot happen inside std::string (in the tests), and -Werror stops there.
    cmake -S "$ROOT" -B "$dir" "${CACHE_OPTIONS[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-$toolchain.cmake" \
        -DVELKO_WERROR=ON -DVELKO_BUILD_APP=OFF -DVELKO_BUILD_TESTS=ON -DVELKO_BUILD_BENCH=OFF \
        -DOPENSSL_ROOT_DIR="$openssl" >&2 || return 1
    echo "$dir"
}

# configure_build BUILD_DIR [cmake options...]
configure_build() {
    local dir="$1"
    shift
    use_compiler_cache
    cmake -S "$ROOT" -B "$ROOT/$dir" "${CACHE_OPTIONS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# windows_build TOOLCHAIN: the width's Windows build folder, configured only
# when no run has configured it yet (cmake --build reconfigures on a change).
windows_build() {
    local dir
    dir="$(windows_build_dir "$1")" || return 1
    if [[ -f "$dir/CMakeCache.txt" ]]; then
        echo "$dir"
    else
        configure_windows_build "$1"
    fi
}

# configure_and_build BUILD_DIR [cmake options...]: configured, then every target built.
configure_and_build() {
    configure_build "$@" && cmake --build "$ROOT/$1" -j "$JOBS"
}
