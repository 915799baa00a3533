#!/bin/bash
# scripts/deps.sh while another package manager holds the package lock:
# stand-ins for dpkg (every package missing), sudo and apt-get (which fails
# with apt's lock message as often as the test says) come first on PATH.
set -u
DEPS="$1"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"
cat > "$WORK/bin/dpkg" <<'STUB'
#!/bin/bash
exit 1
STUB
cat > "$WORK/bin/sudo" <<'STUB'
#!/bin/bash
exec "$@"
STUB
# $STATE/locked: how many more calls find the lock held ("always": every one);
# $STATE/other: fail once for another reason. Every call is logged.
cat > "$WORK/bin/apt-get" <<'STUB'
#!/bin/bash
echo "$*" >> "$STATE/calls"
if [ -f "$STATE/other" ]; then
    echo "E: Unable to locate package nothing-here" >&2
    exit 100
fi
n=$(cat "$STATE/locked")
if [ "$n" = always ] || [ "$n" -gt 0 ]; then
    [ "$n" = always ] || echo $((n - 1)) > "$STATE/locked"
    if [ "$2" = update ] || [ "$3" = update ]; then
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
        echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    else
        echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    fi
    exit 100
fi
exit 0
STUB
chmod +x "$WORK/bin/"*
export PATH="$WORK/bin:$PATH" VX_APT_LOCK_POLL=1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

run() { # state-of-lock, wait seconds; sets out, rc, calls
    export STATE="$WORK/state-$RANDOM"
    mkdir -p "$STATE"
    echo "$1" > "$STATE/locked"
    [ "${3:-}" = other ] && touch "$STATE/other"
    out=$(VX_APT_LOCK_WAIT="$2" bash "$DEPS" 2>&1)
    rc=$?
    calls=$(cat "$STATE/calls" 2>/dev/null)
}

# Held for two calls, then free: waits, says so, then installs.
run 2 60
[ "$rc" = 0 ] || fail "free lock: exit $rc"
echo "$out" | grep -q "waiting for it, at most 60 s" || fail "free lock: no waiting message: $out"
[ "$(echo "$calls" | grep -c ' update ')" = 3 ] || fail "free lock: update calls: $calls"
echo "$calls" | grep ' install ' | grep -q -- '-o DPkg::Lock::Timeout=' || fail "install without lock timeout: $calls"
echo "$calls" | grep ' install ' | grep -q 'qtbase5-dev' || fail "install without the packages: $calls"

# Held for good: gives up once the wait is over, with apt's failure.
start=$(date +%s)
run always 3
took=$(($(date +%s) - start))
[ "$rc" != 0 ] || fail "held lock: exit 0"
echo "$out" | grep -q "still held after 3 s; giving up" || fail "held lock: no give-up message: $out"
[ "$took" -lt 30 ] || fail "held lock: waited $took s"
echo "$calls" | grep -q ' install ' && fail "held lock: install ran"

# Another failure is not waited for.
run 0 60 other
[ "$rc" = 100 ] || fail "other failure: exit $rc"
[ "$(echo "$calls" | wc -l)" = 1 ] || fail "other failure retried: $calls"
echo "$out" | grep -q "waiting" && fail "other failure: waiting message"

[ "$fails" = 0 ] && echo "all passed"
exit "$fails"
