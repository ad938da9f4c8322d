#!/usr/bin/env bash
# The Debian packages under a real systemd, inside the emulated machine
# (systemd_package.sh puts this file on its data disk as steps.sh; systemd is
# PID 1 there and the machine has only its loopback): install with apt
# offline, readiness, status text, pushes answered, the log under /var/log,
# the watchdog's restart of a hung server, the journal, an upgrade, a stop,
# a purge; then the window's package.
set -uo pipefail

readonly DATA=/velko
readonly RESULTS="$DATA/results"
readonly UNIT=velko-push-server.service
readonly LOG_DIR=/var/log/velko-push-server
readonly LOG="$LOG_DIR/VelkoPushServer.log"
readonly HYPHENS="-----------------------------------------------"
export DEBIAN_FRONTEND=noninteractive

started=$SECONDS
step_started=$SECONDS

step() {
    echo "--- $* (at $((SECONDS - started)) s)"
    step_started=$SECONDS
}

fail() {
    echo "FAIL: $*"
    systemctl status --no-pager "$UNIT" 2>&1 | tail -20
    journalctl --no-pager -u "$UNIT" 2>&1 | tail -40
    exit 1
}

# wait_until SECONDS WHAT COMMAND...: COMMAND succeeds within SECONDS.
# shows PATTERN COMMAND...: the command's output has a line matching PATTERN.
# The output is read whole first: in COMMAND | grep -q under pipefail, a
# command still writing when grep has found its line dies of SIGPIPE, and
# the pipe fails although the line is there.
shows() {
    local pattern="$1" output
    shift
    output="$("$@" 2>/dev/null)"
    grep -q -- "$pattern" <<<"$output"
}

wait_until() {
    local limit="$1" what="$2" deadline=$((SECONDS + $1))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "$what (waited $limit s)"
        sleep 0.2
    done
}

main_pid() {
    systemctl show -p MainPID --value "$UNIT"
}

is_active() {
    [[ "$(systemctl is-active "$UNIT")" == active ]]
}

# push NAD COUNT: the package's own velko-sim over loopback, every request answered.
push() {
    local output
    output="$(velko-sim push --nad "$1" --count "$2" --interval 50 2>&1)"
    grep -q "$2 requests, $2 exact" <<<"$output" || fail "velko-sim push --nad $1: $output"
    echo "velko-sim: $(tail -n 1 <<<"$output")"
}

apt_install() {
    apt-get install -y -q --no-install-recommends "$@" >"$RESULTS/apt.txt" 2>&1 ||
        { tail -20 "$RESULTS/apt.txt"; fail "apt-get install $*"; }
}

server_deb=("$DATA"/debs/velko-push-server_*_amd64.deb)
window_deb=("$DATA"/debs/velkopushserver_*_amd64.deb)
upgrade_deb=("$DATA"/upgrade/velko-push-server_*_amd64.deb)

step "systemd is PID 1"
[[ "$(cat /proc/1/comm)" == systemd ]] || fail "PID 1 is $(cat /proc/1/comm)"
# "starting" still: these steps are part of the boot.
echo "system: $(systemctl is-system-running)"

step "install ${server_deb[0]##*/} with apt, offline"
apt_install "${server_deb[0]}"
echo "installed in $((SECONDS - step_started)) s"
# Type=notify: systemd calls it active only once the server has said READY=1,
# which it does after its port is open. A start that never gets there fails.
[[ "$(systemctl show -p Type --value "$UNIT")" == notify ]] || fail "not Type=notify"
is_active || fail "not active after the install"
[[ "$(systemctl is-enabled "$UNIT")" == enabled ]] || fail "not enabled by the install"
shows ':8442 ' ss -lun || fail "nothing listens on UDP 8442"
getent passwd _velko >/dev/null || fail "no system user _velko"
[[ "$(stat -c %U "/proc/$(main_pid)")" == _velko ]] || fail "the server does not run as _velko"

step "READY only once the port is open: with UDP 8442 taken, the start fails"
velko-push-server --port 8442 >/dev/null 2>&1 &
holder=$!
systemctl stop "$UNIT"
wait_until 10 "the holder did not open the port" shows "pid=$holder" ss -lunp
timeout 30 systemctl start "$UNIT" 2>/dev/null && fail "systemctl start succeeded with the port taken"
is_active && fail "active without READY"
shows "cannot open UDP port 8442" journalctl --no-pager -u "$UNIT" ||
    fail "the journal does not say why it did not start"
kill "$holder"
wait "$holder"
systemctl reset-failed "$UNIT"
systemctl start "$UNIT" || fail "systemctl start after the port came free"
is_active || fail "not active once the port was free"

step "systemctl status shows the server's status text"
systemctl status --no-pager "$UNIT" >"$RESULTS/status.txt" 2>&1
sed -n 1,6p "$RESULTS/status.txt"
grep -q 'Status: "Port 8442 open, waiting for connection; 0 connections"' "$RESULTS/status.txt" ||
    fail "no status text in systemctl status"

step "two pushes from velko-sim are answered exactly"
push 12 2
# The status text follows on the watchdog's ping, every WatchdogSec/2 (5 s):
# three pings' time, since the emulated CPU may be shared with other work.
wait_until 15 "the status text does not count them" \
    shows '; 2 connections"' systemctl status --no-pager "$UNIT"

step "the log fills $LOG_DIR"
wait_until 5 "no push in $LOG" grep -q "Connection received from ip 127.0.0.1, port [0-9]*, nad 12" "$LOG"
[[ "$(stat -c %U "$LOG_DIR")" == _velko ]] || fail "$LOG_DIR is not the service user's"
ls -l "$LOG_DIR"

step "kill -STOP: systemd's watchdog kills the hung server and restarts it"
watchdog_s="$(systemctl show -p WatchdogUSec --value "$UNIT")"
echo "WatchdogSec: $watchdog_s"
hung="$(main_pid)"
kill -STOP "$hung"
stopped_at=$SECONDS
# WatchdogSec=10: the kill comes within 10 s of the last ping, the restart
# at once (Restart=on-failure); a few seconds more for the emulated CPU.
wait_until 30 "not restarted after the watchdog" \
    bash -c "pid=\$(systemctl show -p MainPID --value $UNIT); [[ \$pid != 0 && \$pid != $hung ]] && [[ \$(systemctl is-active $UNIT) == active ]]"
echo "restarted $((SECONDS - stopped_at)) s after kill -STOP (PID $hung -> $(main_pid))"
shows "Watchdog timeout" journalctl --no-pager -u "$UNIT" || fail "the journal does not show the watchdog's timeout"
push 13 1

step "an upgrade to ${upgrade_deb[0]##*/} restarts it"
before="$(main_pid)"
shutdowns="$(grep -c "^.\{24\}Server shutdown" "$LOG")"
apt_install "${upgrade_deb[0]}"
[[ "$(dpkg-query -W -f='${Version}' velko-push-server)" == "$(dpkg-deb -f "${upgrade_deb[0]}" Version)" ]] ||
    fail "not upgraded"
wait_until 15 "not running again after the upgrade" is_active
[[ "$(main_pid)" != "$before" ]] || fail "the upgrade did not restart it (still PID $before)"
(($(grep -c "^.\{24\}Server shutdown" "$LOG") > shutdowns)) || fail "the upgrade's stop left no shutdown lines"
push 14 1

step "systemctl stop: the shutdown lines end the log"
systemctl stop "$UNIT"
tail -n 2 "$LOG" | cut -c25- | tr -d '\r' >"$RESULTS/last_lines.txt"
[[ "$(cat "$RESULTS/last_lines.txt")" == "Server shutdown"$'\n'"$HYPHENS" ]] ||
    fail "the log does not end with the shutdown lines: $(cat "$RESULTS/last_lines.txt")"

step "journalctl -u velko-push-server shows its lines"
journalctl --no-pager -u "$UNIT" >"$RESULTS/journal.txt"
for line in "Connection received from ip 127.0.0.1" "Ack received, connection finished" "Server shutdown"; do
    grep -q "$line" "$RESULTS/journal.txt" || fail "the journal lacks \"$line\""
done
echo "$(grep -c 'velko-push-server\[' "$RESULTS/journal.txt") lines of the server in the journal"

step "purge: no unit, no log folder, no default file"
apt-get purge -y -q velko-push-server >"$RESULTS/purge.txt" 2>&1 || fail "apt-get purge"
for path in /usr/lib/systemd/system/$UNIT /etc/systemd/system/multi-user.target.wants/$UNIT \
    "$LOG_DIR" /etc/default/velko-push-server /usr/bin/velko-push-server; do
    [[ ! -e "$path" ]] || fail "$path is left after the purge"
done
systemctl cat "$UNIT" >/dev/null 2>&1 && fail "systemd still knows $UNIT"

step "the window's package ${window_deb[0]##*/} installs"
apt_install "${window_deb[0]}"
for path in /usr/bin/VelkoPushServer /usr/share/applications/VelkoPushServer.desktop \
    /usr/share/icons/hicolor/48x48/apps/VelkoPushServer.png; do
    [[ -f "$path" ]] || fail "no $path"
done
if ldd /usr/bin/VelkoPushServer | grep "not found"; then
    fail "the window's Depends do not bring every library it needs"
fi

echo "ALL PASSED in $((SECONDS - started)) s"
