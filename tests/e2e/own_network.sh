#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback
# interface up: it may bind UDP port 8442 whatever else runs on the machine,
# and nothing it sends can leave the machine. Everything the command starts
# lives and dies with the namespace's processes, not the caller's network.
#   own_network.sh COMMAND [ARGUMENTS...]
# Exit 77 (skipped) when this machine cannot make such a namespace.
set -uo pipefail
readonly SKIP=77
inside='ip link set lo up && exec "$@"'
if unshare -n true 2>/dev/null; then
    exec unshare -n bash -c "$inside" bash "$@"
elif unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c "$inside" bash "$@"
fi
echo "SKIP: this machine cannot create a network namespace (unshare -n)"
exit $SKIP
