#!/usr/bin/env bash
# The 32-bit Windows leg on a host whose kernel cannot run 32-bit programs:
# a small emulated x86-64 machine (qemu-system-x86_64, no KVM) boots Debian's
# own kernel, which does run them, over a root file system holding Wine and
# the window's tools. It has no network card; the cases use its loopback.
#
# The image is made once and kept outside the clone, in a folder named by a
# hash of everything that goes into it, so later runs on this machine reuse
# it and a change to any of it makes a new one. A second small disk carries
# the programs and the steps in and the results out; both images are made and
# read without mounting them (mkfs.ext4 -d, debugfs).
#
#   win32_vm.sh leg BUILD_DIR LINUX_SIM   the leg's tests and cases (windows_leg.sh)
#   win32_vm.sh run PROGRAM.exe [ARG...]  one 32-bit program, its output and exit code
#   win32_vm.sh systemd DATA_DIR          DATA_DIR's steps.sh under systemd as PID 1
#   win32_vm.sh image                     make the image if needed, print its folder
# Exit 0 passed, 1 failed, 77 when this host cannot make the machine.
set -uo pipefail

readonly ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly SKIP=77
readonly CACHE="${VELKO_WIN32_VM_CACHE:-/var/cache/velko-win32-vm}"
readonly RELEASE=bookworm
readonly INIT_SCRIPT="$ROOT/scripts/win32_vm_init.sh"
# Wine of both widths (the 32-bit loader needs the 64-bit server), the i386 X
# libraries the 32-bit window draws with, the window case's tools, and kmod,
# which loads the module of the adapter the window case makes. systemd, and
# what the Debian packages depend on, let the same machine boot a real service
# manager and install them offline; curl is the Linux-side web client.
readonly GUEST_PACKAGES=(linux-image-amd64 kmod iproute2 wine wine64 wine32:i386 fonts-wine
                         libx11-6:i386 libxext6:i386 libxrender1:i386 libxrandr2:i386
                         libxi6:i386 libxcursor1:i386 libxfixes3:i386 libxinerama1:i386
                         libxcomposite1:i386 xvfb xdotool x11-utils imagemagick
                         systemd systemd-sysv init-system-helpers libsystemd0 libssl3 curl
                         libqt6widgets6)
readonly ROOT_SIZE=5G
# Without -smap every Wine process hits a kernel Oops in the emulated CPU.
readonly QEMU_OPTIONS=(-accel tcg -cpu max,-smap -smp 1 -m 3072 -nic none -no-reboot
                       -display none -monitor none -nodefaults)
readonly BOOT_LIMIT_S=1800
readonly LEG_LIMIT_S=2400
# systemd's boot, the package steps (a restart by its watchdog among them)
# and its power-off: about 4 minutes on 2 busy cores.
readonly SYSTEMD_LIMIT_S=900

say() { echo "win32 vm: $*"; }

# Why this host cannot make the machine; empty when it can.
missing_means() {
    local tool
    ((EUID == 0)) || { echo "not root"; return; }
    for tool in qemu-system-x86_64 debootstrap mkfs.ext4 debugfs flock; do
        command -v "$tool" >/dev/null || { echo "no $tool"; return; }
    done
    mkdir -p "$CACHE" 2>/dev/null || { echo "cannot make $CACHE"; return; }
    local free_kb
    free_kb="$(df -Pk "$CACHE" | awk 'NR == 2 { print $4 }')"
    ((free_kb > 8 * 1024 * 1024)) || echo "less than 8 GB free in $CACHE"
}

# The Debian mirror the host's own apt sources name.
host_mirror() {
    local mirror
    mirror="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $2 !~ /security/ && $2 ~ /debian/ { print $2; exit }')"
    [[ -n "$mirror" ]] || mirror="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '$1 == "URIs:" && $2 !~ /security/ && $2 ~ /debian/ { print $2; exit }')"
    echo "$mirror"
}

# Makes the root file system in ROOTDIR: debootstrap, Wine and the tools, the
# init script. Any failure ends it with non-zero.
fill_root() {
    local dir="$1" mirror
    mirror="$(host_mirror)"
    [[ -n "$mirror" ]] || { say "no Debian mirror in this machine's apt sources"; return 1; }
    say "debootstrap $RELEASE from $mirror"
    debootstrap --variant=minbase --arch=amd64 "$RELEASE" "$dir" "$mirror" \
        >"$dir.debootstrap.log" 2>&1 || { tail -20 "$dir.debootstrap.log"; return 1; }
    mount -t proc proc "$dir/proc" || return 1
    local status=0
    {
        chroot "$dir" dpkg --add-architecture i386 &&
            chroot "$dir" apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive chroot "$dir" apt-get install -y -qq \
                --no-install-recommends "${GUEST_PACKAGES[@]}" &&
            chroot "$dir" apt-get clean
    } >"$dir.packages.log" 2>&1 || status=1
    umount "$dir/proc"
    ((status == 0)) || { tail -20 "$dir.packages.log"; return 1; }
    install -m 755 "$INIT_SCRIPT" "$dir/sbin/velko-init"
    echo velko-win32 >"$dir/etc/hostname"
}

# boot IMAGE_DIR JOB LOG [QEMU_OPTION...]: one boot of the machine, which
# powers itself off when its job is done.
boot() {
    local image="$1" job="$2" log="$3" limit="$BOOT_LIMIT_S"
    shift 3
    [[ "$job" == run ]] && limit="$LEG_LIMIT_S"
    [[ "$job" == systemd ]] && limit="$SYSTEMD_LIMIT_S"
    timeout "$limit" qemu-system-x86_64 "${QEMU_OPTIONS[@]}" \
        -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 init=/sbin/velko-init velko.job=$job" \
        -serial "file:$log" "$@" </dev/null >>"$log.qemu" 2>&1
}

# The image's key: what goes into it, this script's recipe included.
image_key() {
    {
        echo "$RELEASE ${GUEST_PACKAGES[*]} $ROOT_SIZE ${QEMU_OPTIONS[*]}"
        cat "$INIT_SCRIPT"
        declare -f fill_root make_image
    } | sha256sum | cut -c1-16
}

# make_image DIR: the root image, the kernel and its initrd, and a Wine prefix
# made by a first boot, so no run waits for one.
make_image() {
    local dir="$1" work="$1.partial"
    rm -rf "$work"
    mkdir -p "$work"
    fill_root "$work/root" || return 1
    local kernel=("$work"/root/boot/vmlinuz-*) initrd=("$work"/root/boot/initrd.img-*)
    ((${#kernel[@]} == 1 && ${#initrd[@]} == 1)) || { say "not one kernel: ${kernel[*]}"; return 1; }
    cp "${kernel[0]}" "$work/vmlinuz" && cp "${initrd[0]}" "$work/initrd.img" || return 1
    say "root image"
    mkfs.ext4 -q -F -L velko-root -d "$work/root" "$work/root.img" "$ROOT_SIZE" || return 1
    rm -rf "$work/root"
    say "first boot: the Wine prefix"
    boot "$work" bake "$work/bake.log" -drive "file=$work/root.img,format=raw,if=virtio"
    grep -q "velko-init: prefix made" "$work/bake.log" ||
        { say "no Wine prefix made:"; tail -20 "$work/bake.log"; return 1; }
    mv "$work" "$dir"
}

# Prints the image's folder, making the image first when it is missing.
# Others may run the leg at the same time: one makes it, the rest wait.
ensure_image() {
    local key dir
    key="$(image_key)"
    dir="$CACHE/$key"
    exec 9>"$CACHE/lock"
    flock 9
    if [[ ! -f "$dir/root.img" ]]; then
        local started=$SECONDS
        say "no image $key in $CACHE: making it (6 minutes on 2 idle cores, far longer on busy ones)" >&2
        # Images of older keys are never used again.
        find "$CACHE" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} + 2>/dev/null
        if ! make_image "$dir" >&2; then
            rm -rf "$dir.partial"
            exec 9>&-
            return 1
        fi
        say "image $key made in $((SECONDS - started)) s" >&2
    else
        say "image $key from $CACHE" >&2
    fi
    exec 9>&-
    echo "$dir"
}

# run_steps IMAGE_DIR DATA_DIR RESULTS_DIR [JOB]: boots the machine over a
# copy of DATA_DIR (which holds steps.sh) and copies its results/ out. The
# root image stays as it is: the machine writes to a throw-away overlay.
run_steps() {
    local image="$1" data="$2" results="$3" job="${4:-run}" size_mb
    size_mb=$(($(du -sm "$data" | cut -f1) + 512))
    mkdir -p "$data/results"
    mkfs.ext4 -q -F -L velko-data -d "$data" "$data.img" "${size_mb}M" >/dev/null || return 1
    boot "$image" "$job" "$results.console" \
        -drive "file=$image/root.img,format=raw,if=virtio,snapshot=on" \
        -drive "file=$data.img,format=raw,if=virtio"
    mkdir -p "$results"
    debugfs -R "rdump /results $results" "$data.img" >/dev/null 2>&1
    rm -f "$data.img"
    [[ -f "$results/results/steps.status" ]] ||
        { say "the machine left no results:"; tail -20 "$results.console"; return 1; }
}

# add_packages BUILD_DIR FOLDER: the 32-bit Windows Installer packages that
# the machine's msiexec case installs (it has no msitools): package.sh's from
# dist/ when it made one, else one made from the leg's build, and a higher
# version of the leg's programs to upgrade to. Their tables are read here.
add_packages() {
    local build_dir="$1" folder="$2" package="$ROOT/scripts/package_msi.sh" version next msi
    version="$(bash "$package" version)" && next="$(bash "$package" next-version)" || return 1
    msi="VelkoPushServer-$version-x86.msi"
    mkdir -p "$folder"
    if [[ -f "$ROOT/dist/$msi" ]]; then
        cp "$ROOT/dist/$msi" "$folder/"
    else
        bash "$package" make "$build_dir/bin" x86 "$version" "$folder/$msi" || return 1
    fi
    bash "$ROOT/tests/e2e/msi_tables.sh" "$folder/$msi" x86 &&
        bash "$package" make "$build_dir/bin" x86 "$next" "$folder/VelkoPushServer-$next-x86.msi"
}

leg() {
    local build_dir="$1" sim="$2" image work status started=$SECONDS
    image="$(ensure_image)" || { echo "Windows 32-bit: built; tests not run: the emulated machine could not be made"; return 1; }
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    local data="$work/data"
    mkdir -p "$data/repo/scripts" "$data/repo/tests" "$data/build/bin"
    cp "$ROOT/scripts/wine_leg_support.sh" "$data/repo/scripts/"
    cp -r "$ROOT/tests/e2e" "$data/repo/tests/"
    cp "$build_dir"/bin/*.exe "$data/build/bin/"
    # The test programs ctest would run here, no more and no fewer.
    sed -n 's/.*TEST_EXECUTABLE \[==\[\(.*\)\]==\].*/\1/p' "$build_dir"/tests/*_include.cmake |
        xargs -n1 basename >"$data/test_programs"
    cp "$sim" "$data/velko-sim"
    cp "$ROOT/scripts/win32_vm_steps.sh" "$data/steps.sh"
    add_packages "$build_dir" "$data/msi" || return 1
    say "booting the machine for the 32-bit tests"
    run_steps "$image" "$data" "$work/out" || return 1
    cat "$work/out/results/steps.log"
    # Pictures of the window, for a look after the run; the outputs, for the
    # list of what was skipped.
    cp "$work"/out/results/*.png "$build_dir/" 2>/dev/null
    rm -rf "$build_dir/vm-results" && mkdir -p "$build_dir/vm-results" &&
        cp "$work"/out/results/*.out "$work"/out/results/steps.log "$build_dir/vm-results/" 2>/dev/null
    status="$(cat "$work/out/results/steps.status")"
    echo "Windows 32-bit: built; tests ran in the emulated machine (qemu-system-x86_64, Debian $RELEASE, 32-bit Wine) in $((SECONDS - started)) s"
    [[ "$status" == 0 ]]
}

# One program by hand: its folder goes in, its output and exit code come out.
run_one() {
    local program="$1" image work
    shift
    [[ -f "$program" ]] || { echo "no $program"; return 1; }
    image="$(ensure_image)" || return 1
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    mkdir -p "$work/data/program"
    cp "$program" "$work/data/program/"
    local quoted=""
    (($#)) && quoted="$(printf ' %q' "$@")"
    cat >"$work/data/steps.sh" <<EOF
export WINEPREFIX=/var/lib/velko/wineprefix WINEDEBUG=-all
cd /velko/program
/usr/lib/wine/wine ./$(printf '%q' "$(basename "$program")")$quoted >/velko/results/program.out 2>&1
echo "exit code \$?" >>/velko/results/program.out
EOF
    run_steps "$image" "$work/data" "$work/out" || return 1
    cat "$work/out/results/program.out"
}

# systemd DATA_DIR: the steps in DATA_DIR under a real systemd. boot.sh (run
# by the machine's init before it hands PID 1 to systemd) adds one unit that
# runs steps.sh once the system is up, notes its exit code and powers the
# machine off.
systemd_steps() {
    local data="$1" image work status started=$SECONDS
    [[ -f "$data/steps.sh" ]] || { echo "no $data/steps.sh"; return 1; }
    image="$(ensure_image)" || return 1
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    cp -r "$data" "$work/data"
    cat >"$work/data/boot.sh" <<'BOOT'
cat >/etc/systemd/system/velko-steps.service <<'UNIT'
[Unit]
Description=The data disk's steps, then power off
After=basic.target
SuccessAction=poweroff-force
FailureAction=poweroff-force
[Service]
Type=oneshot
ExecStart=/bin/bash /velko/run_steps.sh
TimeoutStartSec=infinity
UNIT
ln -s /etc/systemd/system/velko-steps.service /etc/systemd/system/multi-user.target.wants/
# Timers that would only compete with the steps for the one emulated CPU.
for unit in apt-daily.timer apt-daily-upgrade.timer man-db.timer e2scrub_all.timer fstrim.timer; do
    ln -sf /dev/null "/etc/systemd/system/$unit"
done
BOOT
    cat >"$work/data/run_steps.sh" <<'STEPS'
# The steps' lines also go to the serial console, whose file shows how far
# a run that never ends got.
bash /velko/steps.sh 2>&1 </dev/null | tee /velko/results/steps.log >/dev/console
echo "${PIPESTATUS[0]}" >/velko/results/steps.status
sync
STEPS
    say "booting the machine with systemd"
    run_steps "$image" "$work/data" "$work/out" systemd || return 1
    cat "$work/out/results/steps.log"
    cp "$work"/out/results/*.txt "$data/" 2>/dev/null
    status="$(cat "$work/out/results/steps.status")"
    echo "systemd steps: exit code $status, $((SECONDS - started)) s with the machine's boot and power-off"
    [[ "$status" == 0 ]]
}

reason="$(missing_means)"
if [[ -n "$reason" ]]; then
    echo "Windows 32-bit: built; tests not run: this host cannot run 32-bit programs and cannot make the emulated machine ($reason)"
    exit $SKIP
fi
case "${1:-}" in
leg) leg "$2" "$3" ;;
run) shift && run_one "$@" ;;
systemd) systemd_steps "$2" ;;
image) ensure_image ;;
*)
    echo "usage: win32_vm.sh leg BUILD_DIR LINUX_SIM | run PROGRAM.exe [ARG...] | systemd DATA_DIR | image"
    exit 2
    ;;
esac
