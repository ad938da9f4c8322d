#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds and starts the server window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
configure_and_build build -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCH=OFF
exec "$ROOT/build/bin/VelkoPushServer"
