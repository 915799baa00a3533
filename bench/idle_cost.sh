#!/bin/bash
# Idle cost of the running program: starts build/bin/Vistrum on Qt's
# offscreen platform with the window shown and the default layout, in a
# home folder of its own, lets it settle, then reads the process's user and
# system time from /proc/<pid>/stat over SECONDS_MEASURED (default 60) and
# prints it as a share of one core, with the main thread's part. A second
# line gives the finer figure of the scheduler's run time (schedstat, in ns)
# per thread, with its wake-ups per second.
# Two runs: with the LCD Manager driver enabled (frames to its simulator,
# the driver's threads and the layout's renders running) and with no
# plug-in enabled.
# Usage: bench/idle_cost.sh [build folder, default build]
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PROGRAM="$BUILD/bin/Vistrum"
SECONDS_MEASURED="${SECONDS_MEASURED:-60}"
SETTLE="${SETTLE:-8}"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build first" >&2; exit 1; }
TICKS=$(getconf CLK_TCK)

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

run() {
    local label="$1" plugins="$2"
    local home
    home=$(mktemp -d)
    mkdir -p "$home/.config/Quellmark" "$home/Documents/Vistrum/layouts/g19-default" "$home/lcd"
    cp Applications/Vistrum/shell/layouts/g19-default/g19-default.xml "$home/Documents/Vistrum/layouts/g19-default/"
    {
        echo "[plugins]"
        for p in $plugins; do
            echo "$p\\enabled=true"
        done
    } > "$home/.config/Quellmark/Vistrum.conf"

    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DOCUMENTS_DIR="$home/Documents" \
        QT_QPA_PLATFORM=offscreen VISTRUM_LCD_SIMULATOR="$home/lcd" \
        "$PROGRAM" >"$home/out.log" 2>&1 &
    local pid=$!
    sleep "$SETTLE"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$label: Vistrum ended early; its output:" >&2
        cat "$home/out.log" >&2
        rm -rf "$home"
        return 1
    fi
    local before main_before
    before=$(cpu_ticks "/proc/$pid/stat")
    main_before=$(cpu_ticks "/proc/$pid/task/$pid/stat")
    thread_times "$pid" > "$home/threads.before"
    local t0
    t0=$(date +%s.%N)
    sleep "$SECONDS_MEASURED"
    local after main_after t1
    after=$(cpu_ticks "/proc/$pid/stat")
    main_after=$(cpu_ticks "/proc/$pid/task/$pid/stat")
    thread_times "$pid" > "$home/threads.after"
    t1=$(date +%s.%N)
    local threads frames
    threads=$(ls "/proc/$pid/task" | wc -l)
    frames=$(ls "$home/lcd" 2>/dev/null | tr '\n' ' ')
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v l="$label" -v a="$before" -v b="$after" -v ma="$main_before" -v mb="$main_after" \
        -v t0="$t0" -v t1="$t1" -v hz="$TICKS" -v th="$threads" -v fr="$frames" 'BEGIN {
        s = t1 - t0
        printf "%s: %.1f s measured, %d threads, cpu %.3f %% of one core (main thread %.3f %%)%s\n",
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
        "$home/threads.before" "$home/threads.after"
    rm -rf "$home"
}

run "with the LCD Manager driver" "VX_LgLcdMan"
run "with no plug-in" ""
