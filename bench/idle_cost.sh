#!/bin/bash
# Idle cost of the running program: starts build/bin/Vistrum on Qt's
# offscreen platform with its window shown, each configuration in a home
# folder of its own, waits until its layout is loaded, lets it settle, then
# reads the scheduler's run time (schedstat, ns) of each thread over
# SECONDS_MEASURED (default 15) and prints the sum as a share of one core,
# with each thread's part and wake-ups per second, and beside it the
# process's user and system time from /proc/<pid>/stat (clock ticks).
# The five configurations (and the peer, below) run side by side (at the same
# time, so that they meet the same machine), about 25 s in all:
#   lcd     the LCD Manager driver on its simulator and the Logic plug-in,
#           with a layout of a Logic Box and a Ticker: both objects render on
#           the Logic plug-in's thread when set up and the frame goes to the
#           simulator (its files are listed, "rewritten" when a frame came
#           during the measurement); the Ticker counts every second and its
#           count reaches the window, but nothing visible changes, so no
#           further frame is due;
#   none    no plug-in, the shipped default layout (its Logic Box's class is
#           not loaded, so nothing renders);
#   boxes   the Logic plug-in with 1,000 Logic Boxes without rules or links
#           (IDLE_BOXES another number);
#   empty   the Logic plug-in with a layout of no object, the base of boxes;
#   three   the three plug-ins (LCD Manager driver on its simulator, 160x43
#           panel, Logic) with 20 Logic Boxes that change nothing.
# Goals: lcd at most 0.5 % of a core, none at most 0.2 %, and boxes less
# empty at most 0.1 % for each 1,000 objects that change nothing.
# When LCDd (Debian's lcdproc) is installed, a peer runs beside them and is
# measured the same way: LCDd with its text driver (output to /dev/null) and
# the lcdproc client on 127.0.0.1 showing its CPU, memory, time and uptime
# screens, against three; and LCDd alone, against none; each as a ratio
# (ours over the peer's). Without LCDd the script says so and leaves them out.
# The last line, "ratio: R", is the worst of the three measured costs over its goal.
# Usage: bench/idle_cost.sh [build folder, default build]
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PROGRAM="$BUILD/bin/Vistrum"
SECONDS_MEASURED="${SECONDS_MEASURED:-15}"
SETTLE="${SETTLE:-5}"
LOAD_WAIT="${LOAD_WAIT:-40}"
BOXES="${IDLE_BOXES:-1000}"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build first" >&2; exit 1; }
TICKS=$(getconf CLK_TCK)
WORK=$(mktemp -d)
cleanup() {
    local f pid
    for f in "$WORK"/*/pids; do
        [ -f "$f" ] || continue
        while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$f"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# utime + stime of a /proc stat file, in clock ticks (the name may hold spaces).
cpu_ticks() {
    sed -e 's/^.*) //' "$1" | awk '{ print $12 + $13 }'
}

# One line per thread: id, name (blanks made "_"), ns run, time slices.
thread_times() {
    local t
    for t in "/proc/$1/task/"*; do
        [ -r "$t/schedstat" ] || continue
        echo "${t##*/} $(tr ' ' _ < "$t/comm" 2>/dev/null) $(cat "$t/schedstat" 2>/dev/null)"
    done
}

. bench/layout_xml.sh

# Writes a configuration's home folder: name, layout kind, plug-ins.
prepare() {
    local name="$1" layout="$2" plugins="$3" home="$WORK/$1"
    local file="$home/Documents/Vistrum/layouts/g19-default/g19-default.xml"
    mkdir -p "$home/.config/Quellmark" "${file%/*}" "$home/lcd"
    case "$layout" in
    shipped) cp Applications/Vistrum/shell/layouts/g19-default/g19-default.xml "$file" ;;
    ticker) { layout_head; layout_object LogicBox "Logic Box [1]" 2; layout_object Ticker "Ticker [1]" 3
              echo "</instance>"; } > "$file" ;;
    boxes) { layout_head; for ((i = 1; i <= BOXES; ++i)); do layout_object LogicBox "Logic Box [$i]" $((i + 1)); done
             echo "</instance>"; } > "$file" ;;
    boxes20) { layout_head; for ((i = 1; i <= 20; ++i)); do layout_object LogicBox "Logic Box [$i]" $((i + 1)); done
               echo "</instance>"; } > "$file" ;;
    empty) { layout_head; echo "</instance>"; } > "$file" ;;
    esac
    {
        echo "[plugins]"
        for p in $plugins; do
            echo "$p\\enabled=true"
        done
    } > "$home/.config/Quellmark/Vistrum.conf"
}

start() {
    local home="$WORK/$1"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DOCUMENTS_DIR="$home/Documents" \
        QT_QPA_PLATFORM=offscreen VISTRUM_LCD_SIMULATOR="$home/lcd" \
        "$PROGRAM" >"$home/out.log" 2>&1 &
    echo $! > "$home/pid"
}

CONFIGS="lcd none boxes empty three"
prepare lcd ticker "VX_LgLcdMan VX_Logic"
prepare none shipped ""
prepare boxes boxes "VX_Logic"
prepare empty empty "VX_Logic"
prepare three boxes20 "VX_LgLcdMan VX_Lg160x43 VX_Logic"
for c in $CONFIGS; do start $c; done

# The peer: LCDd on a free port of 127.0.0.1, its text driver writing to
# /dev/null; with the lcdproc client (peer) or alone (peerd). Each line of
# $WORK/<name>/pids is a process to measure.
PEERS=""
start_lcdd() {
    local name="$1" client="$2" home="$WORK/$1" port pid
    mkdir -p "$home"
    for port in $(shuf -i 20000-60000 -n 20); do
        printf '[server]\nDriverPath=%s\nDriver=text\nBind=127.0.0.1\nPort=%s\nReportToSyslog=no\nReportLevel=1\nForeground=yes\nServerScreen=no\n[text]\nSize=20x4\n' \
            "$LCDD_DRIVERS" "$port" > "$home/LCDd.conf"
        LCDd -c "$home/LCDd.conf" -f >/dev/null 2>"$home/LCDd.log" &
        pid=$!
        sleep 0.5
        if kill -0 "$pid" 2>/dev/null; then
            echo "$pid" > "$home/pids"
            if [ -n "$client" ]; then
                lcdproc -s 127.0.0.1 -p "$port" -f C M T U >/dev/null 2>"$home/lcdproc.log" &
                echo $! >> "$home/pids"
            fi
            PEERS="$PEERS $name"
            return 0
        fi
        wait "$pid" 2>/dev/null || true
    done
    echo "$name: LCDd did not start; its output:" >&2
    cat "$home/LCDd.log" >&2
}
if command -v LCDd >/dev/null && command -v lcdproc >/dev/null; then
    LCDD_DRIVERS=$(dirname "$(find /usr/lib -name text.so -path '*lcdproc*' 2>/dev/null | head -1)")/
    start_lcdd peer client
    start_lcdd peerd ""
else
    echo "LCDd or lcdproc is not installed (Debian: apt-get install lcdproc): the peer is left out" >&2
fi

# Each layout is loaded once its load says so (at most LOAD_WAIT seconds in all,
# with the settling below).
deadline=$((SECONDS + LOAD_WAIT))
for c in $CONFIGS; do
    while ! grep -q "Loading Complete" "$WORK/$c/out.log" 2>/dev/null; do
        if ! kill -0 "$(cat "$WORK/$c/pid")" 2>/dev/null; then
            echo "$c: Vistrum ended early; its output:" >&2
            cat "$WORK/$c/out.log" >&2
            for d in $CONFIGS; do kill "$(cat "$WORK/$d/pid")" 2>/dev/null || true; done
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "$c: no \"Loading Complete\" after ${LOAD_WAIT} s; measured all the same" >&2
            break
        fi
        sleep 0.2
    done
done
# "Loading Complete" comes before the objects' set-up with their plug-in
# ends: each one is ready once a second of it costs under 10 % of a core.
for c in $CONFIGS; do
    pid=$(cat "$WORK/$c/pid")
    while [ "$SECONDS" -lt "$deadline" ]; do
        a=$(cpu_ticks "/proc/$pid/stat")
        sleep 1
        b=$(cpu_ticks "/proc/$pid/stat")
        [ $(((b - a) * 10)) -lt "$TICKS" ] && break
    done
done
sleep "$SETTLE"

for c in $CONFIGS; do
    pid=$(cat "$WORK/$c/pid")
    cpu_ticks "/proc/$pid/stat" > "$WORK/$c/cpu.before"
    cpu_ticks "/proc/$pid/task/$pid/stat" > "$WORK/$c/main.before"
    thread_times "$pid" > "$WORK/$c/threads.before"
    ls --full-time "$WORK/$c/lcd" 2>/dev/null | awk 'NR > 1 { print $NF, $7 }' > "$WORK/$c/frames.before"
done
for p in $PEERS; do
    while read -r pid; do thread_times "$pid"; done < "$WORK/$p/pids" > "$WORK/$p/threads.before"
done
t0=$(date +%s.%N)
sleep "$SECONDS_MEASURED"
t1=$(date +%s.%N)
for c in $CONFIGS; do
    pid=$(cat "$WORK/$c/pid")
    cpu_ticks "/proc/$pid/stat" > "$WORK/$c/cpu.after"
    cpu_ticks "/proc/$pid/task/$pid/stat" > "$WORK/$c/main.after"
    thread_times "$pid" > "$WORK/$c/threads.after"
    ls --full-time "$WORK/$c/lcd" 2>/dev/null | awk 'NR > 1 { print $NF, $7 }' > "$WORK/$c/frames.after"
    ls "/proc/$pid/task" | wc -l > "$WORK/$c/threads"
done
for p in $PEERS; do
    while read -r pid; do thread_times "$pid"; done < "$WORK/$p/pids" > "$WORK/$p/threads.after"
done
for p in $PEERS; do
    while read -r pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done < "$WORK/$p/pids"
done
for c in $CONFIGS; do
    pid=$(cat "$WORK/$c/pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done

# Share of one core (in %) over the measured time, of the whole process: the
# scheduler's run time of its threads in ns (one that started meanwhile counts
# whole). The user and system time of /proc/<pid>/stat come in clock ticks,
# 0.067 % of a core over 15 s, more than half the goal for the 1,000 objects,
# which is a difference of two of them; they are printed beside it.
share() {
    awk -v t0="$t0" -v t1="$t1" 'NR == FNR { run[$1] = $3; next }
        { total += $3 - (($1 in run) ? run[$1] : 0) }
        END { printf "%.3f", 100 * total / 1e9 / (t1 - t0) }' \
        "$WORK/$1/threads.before" "$WORK/$1/threads.after"
}

report() {
    local c="$1" label="$2" frames
    # The simulator's files, and those written again during the measurement.
    frames=$(awk 'NR == FNR { seen[$1] = $2; next }
        { printf "%s%s ", $1, ($1 in seen) && seen[$1] == $2 ? "" : " (rewritten)" }' \
        "$WORK/$c/frames.before" "$WORK/$c/frames.after")
    awk -v l="$label" -v a="$(cat "$WORK/$c/cpu.before")" -v b="$(cat "$WORK/$c/cpu.after")" \
        -v ma="$(cat "$WORK/$c/main.before")" -v mb="$(cat "$WORK/$c/main.after")" \
        -v t0="$t0" -v t1="$t1" -v hz="$TICKS" -v th="$(cat "$WORK/$c/threads")" -v fr="$frames" 'BEGIN {
        s = t1 - t0
        printf "%s: %.1f s measured, %d threads, cpu %.3f %% of one core in clock ticks (main thread %.3f %%)%s\n",
               l, s, th, 100 * (b - a) / hz / s, 100 * (mb - ma) / hz / s,
               fr == "" ? "" : ", simulator frames: " fr
    }'
    # Threads present at both ends; one that ended in between is left out.
    awk -v t0="$t0" -v t1="$t1" 'NR == FNR { run[$1] = $3; slices[$1] = $5; next }
        ($1 in run) {
            s = t1 - t0; r = $3 - run[$1]; w = $5 - slices[$1]; total += r
            line = line sprintf(", %s %.4f %% (%.1f wake-ups/s)", $2, 100 * r / 1e9 / s, w / s)
        }
        END { printf "  schedstat: %.4f %% of one core%s\n", 100 * total / 1e9 / (t1 - t0), line }' \
        "$WORK/$c/threads.before" "$WORK/$c/threads.after"
}

report lcd "LCD Manager driver and Logic plug-in, a Logic Box and a Ticker"
report none "no plug-in, the shipped default layout"
report boxes "Logic plug-in, $BOXES Logic Boxes"
report empty "Logic plug-in, no object"
report three "the three plug-ins, 20 Logic Boxes"
for p in $PEERS; do
    awk -v l="$([ "$p" = peer ] && echo "peer: LCDd (text driver) and lcdproc (CPU, memory, time, uptime)" || echo "peer: LCDd alone")" \
        -v t0="$t0" -v t1="$t1" 'NR == FNR { run[$1] = $3; slices[$1] = $5; next }
        ($1 in run) {
            s = t1 - t0; r = $3 - run[$1]; w = $5 - slices[$1]; total += r
            line = line sprintf(", %s %.4f %% (%.1f wake-ups/s)", $2, 100 * r / 1e9 / s, w / s)
        }
        END { printf "%s\n  schedstat: %.4f %% of one core%s\n", l, 100 * total / 1e9 / (t1 - t0), line }' \
        "$WORK/$p/threads.before" "$WORK/$p/threads.after"
done
three=$(share three)
case " $PEERS " in
*" peer "*) awk -v a="$three" -v b="$(share peer)" 'BEGIN {
    printf "three plug-ins, 20 objects %.3f %% of one core; LCDd with lcdproc %.3f %%: ratio %.2f\n", a, b, (b > 0 ? a / b : 0) }' ;;
esac
case " $PEERS " in
*" peerd "*) awk -v a="$(share none)" -v b="$(share peerd)" 'BEGIN {
    printf "at rest (no plug-in) %.3f %% of one core; LCDd alone %.3f %%: ratio %.2f\n", a, b, (b > 0 ? a / b : 0) }' ;;
esac
lcd=$(share lcd)
none=$(share none)
boxes=$(share boxes)
empty=$(share empty)
awk -v lcd="$lcd" -v none="$none" -v boxes="$boxes" -v empty="$empty" -v n="$BOXES" 'BEGIN {
    d = boxes - empty
    g = 0.1 * n / 1000
    printf "%d Logic Boxes add %.3f %% of one core (goal %g %%); LCD Manager driver %.3f %% (goal 0.5 %%); no plug-in %.3f %% (goal 0.2 %%)\n",
           n, d, g, lcd, none
    r = lcd / 0.5
    if (none / 0.2 > r) r = none / 0.2
    if (g > 0 && d / g > r) r = d / g
    printf "ratio: %.2f\n", r
}'
