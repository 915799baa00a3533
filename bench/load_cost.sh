#!/bin/bash
# Processor time of a layout's load from the program's start until it has
# settled: build/bin/Vistrum started as a user starts it (Qt's offscreen
# platform unless QT_QPA_PLATFORM says otherwise, its window shown, the
# Logic plug-in enabled, the running tick and the log pane as the program
# has them), its layout flat Logic Boxes without rules or links: none,
# 1,000 and 10,000 (and 50,000 when asked), each in a home folder of its
# own, one after another.
# Settled: the log says "Loading Complete", then a whole second passes in
# which the log does not grow (the setup exchange with the plug-in, whose
# every step the default log writes, is done) and which costs under 10 % of
# a core, or within 10 % of a core of the second after it (the log's
# backlog done: a large layout's objects cost their notifications at rest,
# and 50,000 Logic Boxes can cost more than 10 % of a core). The figure is the process's
# user and system time (/proc/<pid>/stat, ended threads included) at the end
# of that second, less that of the start with no object; its resident size
# is printed beside it.
# A load should cost in proportion to its objects: the goals are 10,000
# within 11 times 1,000 and 50,000 within 5.5 times 10,000. A run whose
# plug-in was unloaded as not responding is marked (its figure lacks the
# rest of the plug-in's work). The last line, "ratio: R", is the worse of
# the two growths over its goal.
# Usage: bench/load_cost.sh [build folder, default build]
set -e
cd "$(dirname "$0")/.."
. bench/layout_xml.sh
BUILD="${1:-build}"
PROGRAM="$BUILD/bin/Vistrum"
LOAD_WAIT="${LOAD_WAIT:-60}"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build first" >&2; exit 1; }
TICKS=$(getconf CLK_TCK)
WORK=$(mktemp -d)
# 50,000 takes about half a minute more: LOAD_SIZES="0 1000 10000 50000".
SIZES="${LOAD_SIZES:-0 1000 10000}"
cleanup() {
    local s
    for s in $SIZES; do
        [ -f "$WORK/$s/pid" ] && kill "$(cat "$WORK/$s/pid")" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

cpu_ticks() {
    sed -e 's/^.*) //' "$1" | awk '{ print $12 + $13 }'
}

# The layout: the shipped default's screen holding n Logic Boxes.
write_layout() {
    local n="$1" i
    layout_head
    for ((i = 1; i <= n; ++i)); do
        layout_object LogicBox "Logic Box [$i]" $((i + 1)) $((i - 1))
    done
    echo "</instance>"
}

for s in $SIZES; do
    home="$WORK/$s"
    file="$home/Documents/Vistrum/layouts/g19-default/g19-default.xml"
    mkdir -p "$home/.config/Quellmark" "${file%/*}"
    write_layout "$s" > "$file"
    printf '[plugins]\nVX_Logic\\enabled=true\n' > "$home/.config/Quellmark/Vistrum.conf"
done
# One at a time, so that no run's load slows another's: a load's cost
# grows with its length (the running tick notifies every object each second).
for s in $SIZES; do
    home="$WORK/$s"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DOCUMENTS_DIR="$home/Documents" \
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$PROGRAM" >"$home/out.log" 2>&1 &
    pid=$!
    echo "$pid" > "$home/pid"
    start=$SECONDS
    # The last two seconds: ticks at their ends, the cost of each and
    # whether the log grew in it.
    last=-1 cost=-1 quiet=0 size=-1
    while :; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$s objects: Vistrum ended early; its output:" >&2
            tail -20 "$home/out.log" >&2
            exit 1
        fi
        if [ $((SECONDS - start)) -ge "$LOAD_WAIT" ]; then
            echo "$s objects: not settled after ${LOAD_WAIT} s; the log's last line:" >&2
            tail -1 "$home/out.log" >&2
            exit 1
        fi
        if grep -q "Loading Complete" "$home/out.log"; then
            now=$(cpu_ticks "/proc/$pid/stat")
            grown=$(stat -c %s "$home/out.log")
            if [ "$last" -ge 0 ]; then
                # The second before this one flattened into this one.
                change=$((cost - (now - last)))
                if [ "$quiet" = 1 ] && [ $((${change#-} * 10)) -lt "$TICKS" ]; then
                    now=$last
                    break
                fi
                cost=$((now - last))
                quiet=0
                [ "$grown" = "$size" ] && quiet=1
                [ "$quiet" = 1 ] && [ $((cost * 10)) -lt "$TICKS" ] && break
            fi
            last=$now
            size=$grown
            sleep 1
        else
            sleep 0.2
        fi
    done
    echo "$now" > "$home/cpu"
    echo $((SECONDS - start)) > "$home/settled"
    awk '/VmRSS/ { print $2 }' "/proc/$pid/status" > "$home/rss"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done

base=$(cat "$WORK/0/cpu")
printf '%-10s %12s %12s %10s %10s\n' "objects" "start ms" "load ms" "RSS MB" "settled s"
for s in $SIZES; do
    c=$(cat "$WORK/$s/cpu")
    note=""
    grep -q "is not responding" "$WORK/$s/out.log" && note="  (the plug-in was unloaded as not responding)"
    awk -v s="$s" -v c="$c" -v b="$base" -v hz="$TICKS" -v r="$(cat "$WORK/$s/rss")" -v n="$note" -v t="$(cat "$WORK/$s/settled")" 'BEGIN {
        printf "%-10s %12.0f %12.0f %10.1f %10d%s\n", s, 1000 * c / hz, 1000 * (c - b) / hz, r / 1024, t, n }'
    echo $((c - base)) > "$WORK/$s/net"
done
net() { [ -f "$WORK/$1/net" ] && cat "$WORK/$1/net" || echo 0; }
awk -v a="$(net 1000)" -v b="$(net 10000)" -v c="$(net 50000)" 'BEGIN {
    g1 = a > 0 ? b / a : 0
    g2 = b > 0 ? c / b : 0
    printf "10,000 over 1,000: %.1fx (goal 11)", g1
    if (c > 0) printf "; 50,000 over 10,000: %.1fx (goal 5.5)", g2
    printf "\n"
    r = g1 / 11
    if (c > 0 && g2 / 5.5 > r) r = g2 / 5.5
    printf "ratio: %.2f\n", r
}'
