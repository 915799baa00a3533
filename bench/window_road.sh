#!/bin/bash
# The user's road through the real window on an X server of its own (Xvfb and
# openbox, as the X server tests have them): build/bin/Vistrum started in a
# home folder of its own with the Logic plug-in enabled and an empty layout;
# File > Open (Ctrl+O) through the real file dialog, the path of a layout of N
# flat Logic Boxes typed and Return pressed; at "Loading Complete" in the
# program's log file, File > New (Ctrl+N); once the window shows the emptied
# layout's title, the resident size; once that has settled, the window closed
# with Alt+F4 (the window manager's close, which ends the program when there
# is no tray) until the process ends. Keys go through xdotool.
#
# Meanwhile bench/window_ping (built with the benchmarks) pings the main
# window every 10 ms (_NET_WM_PING, which Qt answers on its GUI thread) and
# stamps each answer: a phase's longest block is the longest time within the
# phase that a ping waited for its answer. The phases: load (Return in the
# dialog to the Ctrl+N), clear (Ctrl+N to the close), quit (the close to the
# end of the process; the window goes at once, so its block is the window's
# until then). Before the rounds the probe is checked: the program is stopped
# (SIGSTOP) for a second and the probe must see that second.
#
# Two rounds per size, alternated: "complete" presses Ctrl+N as soon as the
# log says "Loading Complete"; "settled" once the load has settled as
# bench/load_cost.sh defines it (a whole second after "Loading Complete" in
# which the log does not grow and which costs under 10 % of a core, or within
# 10 % of a core of the second before it). Printed per round: the open's time
# (Return to "Loading Complete"), the clear's time (the press of Ctrl+N, as
# the probe sees it reach the window, to the window's new title, which the
# program sets once the layout is empty), the quit's time (Alt+F4 to the end),
# each phase's longest block (and the open's, Return to "Loading Complete",
# with its longest over all rounds), the resident size once the clear is done
# and once it has settled. Last, "ratio: R": the median clear at "Loading
# Complete" over the median settled clear, for the last size. "set up": the
# boxes whose setup exchange with the plug-in had ended when the clear came.
#
# Usage: bench/window_road.sh [build folder, default build]
# ROAD_SIZES (default 50000; e.g. "1000 10000 50000"), ROAD_ROUNDS (pairs of
# rounds per size, default 2), ROAD_WAIT (seconds that bound each wait, only
# reached by a failure; default 300), ROAD_KEEP (keep the homes, logs and
# the probe's records).
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${1:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PROGRAM="$BUILD/bin/Vistrum"
PROBE="$BUILD/bench/window_ping"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build first" >&2; exit 1; }
[ -x "$PROBE" ] || { echo "no $PROBE: build the target window_ping (needs libxcb1-dev)" >&2; exit 1; }

# On an X server of its own, with the window manager.
if [ -z "${ROAD_ON_X:-}" ]; then
    ROAD_ON_X=1 exec "$ROOT/cmake/XServerTest.sh" "$0" "$BUILD"
fi

. bench/layout_xml.sh
SIZES="${ROAD_SIZES:-50000}"
ROUNDS="${ROAD_ROUNDS:-2}"
WAIT="${ROAD_WAIT:-300}"
TICKS=$(getconf CLK_TCK)
WORK=$(mktemp -d)
# The processes of the round under way; none once it has ended.
RUNNER_PID="" VX_PID="" PROBE_PID=""
cleanup() {
    local i
    [ -n "$PROBE_PID" ] && kill "$PROBE_PID" 2>/dev/null
    if [ -n "$RUNNER_PID" ]; then
        # The program is started by the runner, which then names it.
        i=0
        while [ -z "$VX_PID" ] && [ "$i" -lt 500 ] && kill -0 "$RUNNER_PID" 2>/dev/null; do
            [ -s "$HOME_DIR/pid" ] && VX_PID=$(cat "$HOME_DIR/pid") || sleep 0.01
            i=$((i + 1))
        done
        [ -n "$VX_PID" ] && kill "$VX_PID" 2>/dev/null
        # The program writes its settings and log as it ends: gone before its home.
        wait "$RUNNER_PID" 2>/dev/null
    fi
    [ -n "${ROAD_KEEP:-}" ] && echo "kept: $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

now() { date +%s%N; }
fail() {
    echo "$*" >&2
    exit 1
}

cpu_ticks() {
    sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'
}
rss_kb() {
    awk '/VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null
}

# Waits until the command given succeeds, a check at a time, for at most
# WAIT seconds; the program must stay alive meanwhile.
wait_for() {
    local what="$1" deadline=$((SECONDS + WAIT))
    shift
    until "$@"; do
        [ -s "$HOME_DIR/ended" ] && fail "$what: Vistrum ended early; its output: $(tail -5 "$HOME_DIR/out.log")"
        [ "$SECONDS" -ge "$deadline" ] && fail "$what: not within ${WAIT} s"
        sleep 0.01
    done
}

# Settled as bench/load_cost.sh has it: a quiet second (the log file did not
# grow and it cost under 10 % of a core), or a second within 10 % of a core
# of a quiet one before it.
wait_settled() {
    local pid="$1" log="$2" last=-1 cost=-1 quiet=0 size=-1 n grown change deadline=$((SECONDS + WAIT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        n=$(cpu_ticks "$pid")
        [ -n "$n" ] || fail "settling: Vistrum ended early"
        grown=$(stat -c %s "$log")
        if [ "$last" -ge 0 ]; then
            change=$((cost - (n - last)))
            [ "$quiet" = 1 ] && [ $((${change#-} * 10)) -lt "$TICKS" ] && return 0
            cost=$((n - last))
            quiet=0
            [ "$grown" = "$size" ] && quiet=1
            [ "$quiet" = 1 ] && [ $((cost * 10)) -lt "$TICKS" ] && return 0
        fi
        last=$n
        size=$grown
        sleep 1
    done
    fail "not settled within ${WAIT} s"
}

find_window() {
    WIN=$(xdotool search --onlyvisible --pid "$VX_PID" 2>/dev/null | head -1)
    [ -n "$WIN" ]
}

probe_ready() {
    grep -q '^ready' "$HOME_DIR/ping" && return 0
    kill -0 "$PROBE_PID" 2>/dev/null || fail "the probe ended: $(cat "$HOME_DIR/ping.err")"
    return 1
}

# Starts Vistrum in a home folder of its own, with an empty layout to open at
# start; sets HOME_DIR, VX_PID, WIN (its main window), LOG (its log file) and
# starts the probe and the log's watch (WATCH, a coprocess that gives each
# "Loading Complete" line as it is written).
start_program() {
    HOME_DIR="$1"
    local docs="$HOME_DIR/Documents"
    mkdir -p "$HOME_DIR/.config/Quellmark" "$docs/Vistrum/layouts/g19-default"
    { layout_head; echo "</instance>"; } > "$docs/Vistrum/layouts/g19-default/g19-default.xml"
    printf '[General]\ndontShowWelcome=true\n[plugins]\nVX_Logic\\enabled=true\n' \
        > "$HOME_DIR/.config/Quellmark/Vistrum.conf"
    VX_PID=""
    # The subshell waits for the program and stamps its end.
    (
        cd "$HOME_DIR" || exit 1
        HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_DOCUMENTS_DIR="$docs" LANG=C.UTF-8 \
            "$PROGRAM" >"$HOME_DIR/out.log" 2>&1 &
        echo $! > "$HOME_DIR/pid"
        wait $!
        echo "$? $(now)" > "$HOME_DIR/ended.tmp"
        mv "$HOME_DIR/ended.tmp" "$HOME_DIR/ended"
    ) &
    RUNNER_PID=$!
    wait_for "start" test -s "$HOME_DIR/pid"
    VX_PID=$(cat "$HOME_DIR/pid")
    # A search can fail at once when one of the program's short-lived
    # windows goes while it looks: it is asked again until one is shown.
    wait_for "a window of Vistrum" find_window
    "$PROBE" "$WIN" 10 > "$HOME_DIR/ping" 2> "$HOME_DIR/ping.err" &
    PROBE_PID=$!
    wait_for "the probe" probe_ready
    wait_for "the log file" compgen -G "$docs/Vistrum/logs/Vistrum-*.log" >/dev/null
    LOG=$(compgen -G "$docs/Vistrum/logs/Vistrum-*.log" | head -1)
    # tail ends with the program.
    coproc WATCH { tail -n +1 -s 0.1 --pid="$VX_PID" -F "$LOG" 2>/dev/null | grep --line-buffered -F "Loading Complete"; }
    WATCH_JOB=$WATCH_PID
}

wait_loading_complete() {
    local line
    read -r -t "$WAIT" -u "${WATCH[0]}" line || fail "$1: no \"Loading Complete\" within ${WAIT} s"
}

# The program's main window has the focus (openbox gives it, this makes sure).
focus_main() {
    xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || xdotool windowfocus --sync "$WIN"
}

# Alt+F4 and the process's end; sets T_END, the end's time.
quit_program() {
    local rc
    focus_main
    xdotool key alt+F4
    wait_for "the quit" test -s "$HOME_DIR/ended"
    wait "$PROBE_PID" 2>/dev/null || true
    wait "$RUNNER_PID" 2>/dev/null || true
    # The log's watch ends with the program.
    wait "$WATCH_JOB" 2>/dev/null || true
    RUNNER_PID="" VX_PID="" PROBE_PID=""
    read -r rc T_END < "$HOME_DIR/ended"
    [ "$rc" = 0 ] || fail "Vistrum ended with $rc; its output: $(tail -5 "$HOME_DIR/out.log")"
}

# The longest time within [a, b] that a ping waited; a ping that was never
# answered waited until the window went (or the end, b).
longest_block() {
    awk -v a="$2" -v b="$3" '
        function seen(s, r) { if (r > b) r = b; if (s < a) s = a; if (r - s > m) m = r - s }
        $1 == "ping" { seen($2, $3) }
        $1 == "gone" { gone = $2 }
        $1 == "lost" { lost[++n] = $2 }
        END {
            for (i = 1; i <= n; ++i) seen(lost[i], gone ? gone : b)
            printf "%.0f", m / 1e6
        }' "$1"
}

# The probe sees a stopped program: a second's SIGSTOP must come out as a
# block of about a second.
check_probe() {
    start_program "$WORK/check"
    wait_loading_complete "check"
    local a b
    a=$(now)
    kill -STOP "$VX_PID"
    sleep 1
    kill -CONT "$VX_PID"
    b=$(now)
    # An answer to a ping sent after the stop ended.
    wait_for "the probe's answer" awk -v b="$b" '$1 == "ping" && $2 > b { f = 1 } END { exit !f }' "$HOME_DIR/ping"
    local block
    block=$(longest_block "$HOME_DIR/ping" "$a" "$(now)")
    quit_program
    awk -v s=$(((b - a) / 1000000)) -v m="$block" 'BEGIN {
        printf "probe check: Vistrum stopped %d ms, longest block seen %d ms\n", s, m
        exit !(m >= 0.9 * s && m <= s + 500) }' || fail "the probe does not see the stopped window"
}

# One round: size, kind (complete or settled), number.
run_round() {
    local n="$1" kind="$2" i="$3" home="$WORK/$1-$3-$2"
    start_program "$home"
    local layout="$home/Documents/Vistrum/layouts/road/road.xml"
    mkdir -p "${layout%/*}"
    cp "$WORK/road-$n.xml" "$layout"
    wait_loading_complete "$n $kind start"

    focus_main
    xdotool key ctrl+o
    local dialog
    dialog=$(timeout "$WAIT" xdotool search --sync --all --onlyvisible --pid "$VX_PID" --name '^Open layout' 2>/dev/null | head -1)
    [ -n "$dialog" ] || fail "no Open dialog within ${WAIT} s"
    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    xdotool type --delay 2 "$layout"
    local t_open t_loaded t_clear t_title rss_clear rss_settled t_quit
    t_open=$(now)
    xdotool key Return
    wait_loading_complete "$n $kind open"
    t_loaded=$(now)
    [ "$kind" = settled ] && wait_settled "$VX_PID" "$LOG"

    focus_main
    t_clear=$(now)
    xdotool key ctrl+n
    # The title New gives: "<new layout>[*] - Vistrum".
    wait_for "$n $kind clear" awk -v t="$t_clear" '$1 == "title" && $2 > t && /new layout/ { f = 1 } END { exit !f }' \
        "$home/ping"
    t_title=$(awk -v t="$t_clear" '$1 == "title" && $2 > t && /new layout/ { print $2; exit }' "$home/ping")
    # From the key as the window got it (the probe's copy of the press).
    t_clear=$(awk -v a="$t_clear" -v b="$t_title" '$1 == "key" && $2 > a && $2 < b { k = $2 } END { print k ? k : a }' \
        "$home/ping")
    rss_clear=$(rss_kb "$VX_PID")
    # The boxes whose setup exchange had ended when the clear came (the log
    # writes each end; none comes after the clear).
    local done_setup
    done_setup=$(grep -F "Loading Logic Box [" "$LOG" | grep -c -F "AppObject::eventSetupComplete()")
    wait_settled "$VX_PID" "$LOG"
    rss_settled=$(rss_kb "$VX_PID")

    t_quit=$(now)
    quit_program
    printf '%s %s %s %d %d %d %d %d %d %d %d %d %d\n' "$n" "$kind" "$i" \
        $(((t_loaded - t_open) / 1000000)) $(((t_title - t_clear) / 1000000)) $(((T_END - t_quit) / 1000000)) \
        "$(longest_block "$home/ping" "$t_open" "$t_clear")" "$(longest_block "$home/ping" "$t_clear" "$t_quit")" \
        "$(longest_block "$home/ping" "$t_quit" "$T_END")" "$rss_clear" "$rss_settled" "$done_setup" \
        "$(longest_block "$home/ping" "$t_open" "$t_loaded")" >> "$WORK/results"
    [ -n "${ROAD_KEEP:-}" ] || rm -rf "$home"
}

check_probe
for n in $SIZES; do
    layout_flat "$n" > "$WORK/road-$n.xml"
    for ((r = 1; r <= ROUNDS; ++r)); do
        # Alternated, so that neither kind always runs first.
        if [ $((r % 2)) = 1 ]; then
            run_round "$n" complete "$r"; run_round "$n" settled "$r"
        else
            run_round "$n" settled "$r"; run_round "$n" complete "$r"
        fi
    done
done

printf '%-8s %-9s %5s %8s %9s %9s %9s %11s %11s %11s %11s %10s %10s\n' objects clear round "set up" "open ms" "clear ms" \
    "quit ms" "open blk ms" "load blk ms" "clear blk" "quit blk" "RSS MB" "settled MB"
awk '{ printf "%-8s %-9s %5s %8d %9d %9d %9d %11d %11d %11d %11d %10.1f %10.1f\n", $1, $2, $3, $12, $4, $5, $6, $13, $7, $8,
       $9, $10 / 1024, $11 / 1024 }' "$WORK/results"
last=""
for n in $SIZES; do last=$n; done
awk -v last="$last" '
    function median(list, k,   i, j, t, v) {
        split(list, v, " ")
        for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
    }
    { key = $1 " " $2; list[key] = list[key] " " $5; count[key]++; sizes[$1] = 1; if ($13 > openblk[$1]) openblk[$1] = $13 }
    END {
        for (n in sizes) {
            c = median(list[n " complete"], count[n " complete"])
            s = median(list[n " settled"], count[n " settled"])
            r[n] = s > 0 ? c / s : 0
            printf "%s objects: clear at \"Loading Complete\" %d ms, settled clear %d ms (medians): %.2fx\n", n, c, s, r[n]
            printf "%s objects: longest block from Open to \"Loading Complete\" %d ms (all rounds)\n", n, openblk[n]
        }
        printf "ratio: %.2f\n", r[last]
    }' "$WORK/results"
