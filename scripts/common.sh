# Shared by run.sh and test.sh: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"

# Debian 12 packages the build, the tests and the window need.
PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libboost-dev libssl-dev clang
          libclang-rt-14-dev fonts-dejavu-core fonts-liberation xdg-utils iproute2
          libsystemd-dev curl jq python3 prometheus chromium nginx)

install_missing_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    fi
}

# The Windows cross build and Wine. 32-bit programs need the i386 half of Wine:
# with the 64-bit half alone they exit 0 without running anything. The window
# tests run the .exe under Wine on a virtual X display and drive it with xdotool.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest
                  wine wine64 wine32:i386 fonts-wine xvfb xdotool x11-utils imagemagick)

install_windows_packages() {
    # The i386 package lists only appear after this, so it comes before the install.
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    install_missing_packages "${WINDOWS_PACKAGES[@]}"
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

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$ROOT/$dir" -j "$JOBS"
}
