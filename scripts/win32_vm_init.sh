#!/bin/bash
# PID 1 of the emulated machine that runs the 32-bit Windows leg (see
# win32_vm.sh). No service manager: it mounts what Wine and Xvfb need, brings
# up loopback (the machine has no network card), does its one job and powers
# the machine off. Wine's output goes to files, never to the serial console.
#   velko.job=bake  makes the Wine prefix that every run starts from
#   velko.job=run   mounts the data disk and runs its steps.sh
#   velko.job=systemd  mounts the data disk, lets its boot.sh prepare the
#                   units, and hands PID 1 to systemd (the disk's units then
#                   run its steps and power the machine off)
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root
readonly PREFIX=/var/lib/velko/wineprefix

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
ip link set lo up

power_off() {
    sync
    mount -o remount,ro / 2>/dev/null
    echo o >/proc/sysrq-trigger
    sleep 60
}

job="$(sed -n 's/.*velko\.job=\([a-z]*\).*/\1/p' /proc/cmdline)"
echo "velko-init: $job"
case "$job" in
bake)
    # The same commands the leg uses on a host that runs 32-bit programs.
    mkdir -p "$PREFIX"
    WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        /usr/lib/wine/wine wineboot -i </dev/null >/var/lib/velko/bake.log 2>&1
    echo "wineboot: $?" >>/var/lib/velko/bake.log
    WINEPREFIX="$PREFIX" /usr/lib/wine/wineserver64 -w
    [[ -f "$PREFIX/system.reg" ]] && echo "velko-init: prefix made" ||
        echo "velko-init: NO PREFIX"
    ;;
run)
    mkdir -p /velko
    if mount -t ext4 /dev/vdb /velko; then
        mkdir -p /velko/results
        bash /velko/steps.sh >/velko/results/steps.log 2>&1 </dev/null
        echo "$?" >/velko/results/steps.status
        sync
        umount /velko
        echo "velko-init: steps done"
    else
        echo "velko-init: no data disk"
    fi
    ;;
systemd)
    mkdir -p /velko
    if mount -t ext4 /dev/vdb /velko && [[ -f /velko/boot.sh ]]; then
        mkdir -p /velko/results
        bash /velko/boot.sh >/velko/results/boot.log 2>&1 </dev/null
        echo "velko-init: systemd"
        umount /tmp
        exec /lib/systemd/systemd
    fi
    echo "velko-init: no data disk with boot.sh"
    ;;
esac
power_off
