#!/bin/bash
# Runs the command given on an X server of its own: Xvfb on a free display
# number, with the openbox window manager, for the tests of keys, focus,
# auto-repeat and the window manager. Both are ended when the command ends.
# A missing tool fails the test: it is installed with the test dependencies.
set -u

for tool in Xvfb openbox xdotool xset xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "X server test: '$tool' is missing; scripts/test.sh installs it (xvfb openbox xdotool x11-xserver-utils x11-utils)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
test_pid=""
cleanup() {
    [ -n "$test_pid" ] && kill "$test_pid" 2>/dev/null && wait "$test_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Xvfb picks the first free display number and writes it to the given
# descriptor. VX_XSERVER_SCREEN sets the screen (width x height x depth).
Xvfb -displayfd 3 -screen 0 "${VX_XSERVER_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "X server test: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "X server test: Xvfb named no display within 30 s" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display" | tr -dc '0-9')"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has named its check window on the root.
for _ in $(seq 1 300); do
    xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        echo "X server test: openbox did not start:" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
    sleep 0.1
done
if ! xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "X server test: openbox did not take the display within 30 s" >&2
    exit 1
fi

export QT_QPA_PLATFORM=xcb
# In the background, so that a stop by CTest's time limit still ends the
# servers through the trap.
"$@" &
test_pid=$!
wait "$test_pid"
rc=$?
test_pid=""
exit $rc
