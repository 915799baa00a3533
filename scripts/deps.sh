#!/bin/bash
# Installs the Debian packages the build needs, when any is missing; the
# arguments name further packages (the sanitizer build's compiler).
set -e
PACKAGES="g++ cmake ninja-build pkg-config qtbase5-dev qttools5-dev-tools libzip-dev libhidapi-dev libudev-dev libssl-dev $*"
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
fi
