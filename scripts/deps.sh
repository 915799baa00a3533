#!/bin/bash
# Installs the Debian packages the build needs, when any is missing; the
# arguments name further packages (the sanitizer build's compiler).
# While another package manager holds the package lock (a fresh desktop runs
# its automatic updates soon after the first boot), it waits for it, at most
# VX_APT_LOCK_WAIT seconds (default 900), and says so.
set -e
PACKAGES="g++ cmake ninja-build pkg-config qtbase5-dev qttools5-dev-tools libzip-dev libhidapi-dev libudev-dev libssl-dev libcurl4-openssl-dev libjemalloc-dev $*"
LOCK_WAIT="${VX_APT_LOCK_WAIT:-900}"
LOCK_POLL="${VX_APT_LOCK_POLL:-5}"

missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# Runs apt-get with the given arguments; while it fails because a package
# lock is held, tries again until the wait is over. apt-get waits for the
# dpkg lock itself when given a timeout, but "update" does not wait for the
# lock of the package lists.
apt_get() {
    local deadline=$(($(date +%s) + LOCK_WAIT)) log rc left said=""
    log=$(mktemp)
    while :; do
        left=$((deadline - $(date +%s)))
        [ "$left" -gt 0 ] || left=0
        $SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        if [ "$rc" -eq 0 ]; then
            rm -f "$log"
            return 0
        fi
        if ! grep -q -e 'Could not get lock' -e 'Unable to lock' -e 'Unable to acquire the dpkg frontend lock' "$log"; then
            rm -f "$log"
            return "$rc"
        fi
        left=$((deadline - $(date +%s)))
        if [ "$left" -le 0 ]; then
            echo "The package lock is still held after ${LOCK_WAIT} s; giving up." >&2
            echo "Run this again once the other package manager has finished." >&2
            rm -f "$log"
            return "$rc"
        fi
        if [ -z "$said" ]; then
            echo "Another package manager holds the package lock (automatic updates, perhaps):" \
                "waiting for it, at most ${LOCK_WAIT} s..."
            said=1
        else
            echo "Still waiting for the package lock (${left} s left)..."
        fi
        sleep "$LOCK_POLL"
    done
}

echo "Installing:$missing"
apt_get update -q
# shellcheck disable=SC2086
apt_get install -y -q $missing
