#!/bin/bash
# Processor time of a layout's load from the program's start until it has
# settled, against a bare Qt program's doing the load's bare work on the
# same file. build/bin/Vistrum is started as a user starts it (Qt's
# offscreen platform unless QT_QPA_PLATFORM says otherwise, its window
# shown, the Logic plug-in enabled, the running tick and the log pane as
# the program has them), its layout flat Logic Boxes without rules or
# links: none, 1,000, 10,000 and 50,000 (LOAD_SIZES picks others), each in
# a home folder of its own, one after another.
# The floor, build/bench/load_cost_floor, is started the same way on a copy
# of the same file, right after the program's run of that size (the rows
# alternate): it reads the file with QXmlStreamReader, makes one tree item
# per instance in the view it shows, writes the load's log lines (the same
# ones and as many as the program's default log has for the load: three
# per instance read, the plug-in's "Create instance", each setup item's
# line, the end of the setup items and the setup's completion, with the
# setup item names the program's log gave) through a message handler to
# standard error and to a file as the logger writes them, and writes the
# file back as a save does. A thread of its own stands for the plug-in:
# it answers each instance's setup exchange (a record made and its
# creation logged, one message per setup item and one for their end, each
# value taken back, the completion answered), the messages batched each
# way as a bare program batches them, and takes the running tick's
# notification of every record once a second. The program does not write its layout in the
# measured span (a load leaves it unchanged: it is written when the user
# saves, or at a quit after a change); the floor does all the same.
# Checked: the floor's view holds one item per instance and the root, the
# file it wrote is the one generated, and its log has as many of the
# load's lines as the program's (a run whose plug-in was unloaded as not
# responding is marked instead: its figure lacks the rest of the
# plug-in's work). A failed check ends the script.
# Settled: the log says "Loading Complete", then a whole second passes in
# which the log does not grow (the setup exchange with the plug-in, whose
# every step the default log writes, is done) and which costs under 10 % of
# a core, or within 10 % of a core of the second after it (the log's
# backlog done: a large layout's objects cost their notifications at rest,
# and 50,000 Logic Boxes can cost more than 10 % of a core). The figure is
# the process's user and system time (/proc/<pid>/stat, ended threads
# included) at the end of that second, less that of the same program's
# start with no object; its resident size is printed beside it. The floor
# is measured the same way.
# The goals: the 10,000 load within 2.5 times the floor's, and a load in
# proportion to its objects: 10,000 within 11 times 1,000 and 50,000 within
# 5.5 times 10,000. The last line, "ratio: R", is the worst of the three,
# each over its goal.
# Usage: bench/load_cost.sh [build folder, default build]
set -e
cd "$(dirname "$0")/.."
. bench/layout_xml.sh
BUILD="${1:-build}"
PROGRAM="$BUILD/bin/Vistrum"
FLOOR="$BUILD/bench/load_cost_floor"
LOAD_WAIT="${LOAD_WAIT:-60}"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build first" >&2; exit 1; }
[ -x "$FLOOR" ] || { echo "no $FLOOR: build first" >&2; exit 1; }
TICKS=$(getconf CLK_TCK)
WORK=$(mktemp -d)
SIZES="${LOAD_SIZES:-0 1000 10000 50000}"
cleanup() {
    local p
    for p in "$WORK"/*/pid; do
        [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

cpu_ticks() {
    sed -e 's/^.*) //' "$1" | awk '{ print $12 + $13 }'
}

# The load's lines in a log file.
load_lines() {
    grep -cE '(Loading |Loaded |New instance of type |Create instance )' "$@" || true
}

# Runs the command with its home in the folder until it has settled; leaves
# its processor time (ticks), its resident size (kB) and the seconds to
# settle in the folder, and ends it.
run_settled() {
    local home="$1" name="$2"
    shift 2
    # There before the first look at it.
    : > "$home/out.log"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DOCUMENTS_DIR="$home/Documents" \
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$@" >>"$home/out.log" 2>&1 &
    local pid=$!
    echo "$pid" > "$home/pid"
    local start=$SECONDS
    # The last two seconds: ticks at their ends, the cost of each and
    # whether the log grew in it.
    local last=-1 cost=-1 quiet=0 size=-1 now grown change
    while :; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$name: ended early; its output:" >&2
            tail -20 "$home/out.log" >&2
            exit 1
        fi
        if [ $((SECONDS - start)) -ge "$LOAD_WAIT" ]; then
            echo "$name: not settled after ${LOAD_WAIT} s; the log's last line:" >&2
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
    rm -f "$home/pid"
}

for s in $SIZES; do
    layout_flat "$s" > "$WORK/layout-$s.xml"
    for home in "$WORK/$s" "$WORK/floor-$s"; do
        file="$home/Documents/Vistrum/layouts/g19-default/g19-default.xml"
        mkdir -p "$home/.config/Quellmark" "${file%/*}"
        cp "$WORK/layout-$s.xml" "$file"
    done
    printf '[plugins]\nVX_Logic\\enabled=true\n' > "$WORK/$s/.config/Quellmark/Vistrum.conf"
done
# One at a time, so that no run's load slows another's: a load's cost
# grows with its length (the running tick notifies every object each second).
for s in $SIZES; do
    home="$WORK/$s"
    run_settled "$home" "Vistrum, $s objects" "$PROGRAM"
    note=""
    grep -q "is not responding" "$home/out.log" && note="  (the plug-in was unloaded as not responding)"
    echo "$note" > "$home/note"

    # The setup items the plug-in gave the first box, for the floor's lines.
    items=()
    while IFS= read -r item; do
        items+=("$item")
    done < <(sed -n 's/^.* | Loading Logic Box \[1\] AppObject::eventSetupItem() for //p' "$home"/Documents/Vistrum/logs/*.log)
    fhome="$WORK/floor-$s"
    ffile="$fhome/Documents/Vistrum/layouts/g19-default/g19-default.xml"
    run_settled "$fhome" "the floor, $s objects" "$FLOOR" "$ffile" "$fhome/floor.log" VX_Logic "${items[@]}"

    shown=$(sed -n 's/^items in the view: //p' "$fhome/out.log")
    if [ "$shown" != $((s + 1)) ]; then
        echo "the floor, $s objects: its view holds ${shown:-no} items, not $((s + 1))" >&2
        exit 1
    fi
    if ! cmp -s "$WORK/layout-$s.xml" "$ffile"; then
        echo "the floor, $s objects: the file written back is not the one read:" >&2
        diff "$WORK/layout-$s.xml" "$ffile" | head -10 >&2
        exit 1
    fi
    ours=$(load_lines "$home"/Documents/Vistrum/logs/*.log)
    bare=$(load_lines "$fhome/floor.log")
    if [ "$ours" != "$bare" ] && [ -z "$note" ]; then
        echo "$s objects: the program's log has $ours of the load's lines, the floor's $bare" >&2
        exit 1
    fi
done

base=$(cat "$WORK/0/cpu")
fbase=$(cat "$WORK/floor-0/cpu")
printf '%-8s %10s %10s %10s %9s %8s %9s %9s %9s\n' "objects" "cpu ms" "load ms" "floor ms" "x floor" \
    "RSS MB" "floor MB" "settled s" "floor s"
for s in $SIZES; do
    c=$(cat "$WORK/$s/cpu")
    f=$(cat "$WORK/floor-$s/cpu")
    awk -v s="$s" -v c="$c" -v b="$base" -v f="$f" -v fb="$fbase" -v hz="$TICKS" \
        -v r="$(cat "$WORK/$s/rss")" -v fr="$(cat "$WORK/floor-$s/rss")" -v n="$(cat "$WORK/$s/note")" \
        -v t="$(cat "$WORK/$s/settled")" -v ft="$(cat "$WORK/floor-$s/settled")" 'BEGIN {
        over = f - fb > 0 ? sprintf("%.2f", (c - b) / (f - fb)) : "-"
        printf "%-8s %10.0f %10.0f %10.0f %9s %8.1f %9.1f %9d %9d%s\n", s, 1000 * c / hz, 1000 * (c - b) / hz,
            1000 * (f - fb) / hz, over, r / 1024, fr / 1024, t, ft, n }'
    echo $((c - base)) > "$WORK/$s/net"
    echo $((f - fbase)) > "$WORK/floor-$s/net"
done
net() { [ -f "$WORK/$1/net" ] && cat "$WORK/$1/net" || echo 0; }
awk -v a="$(net 1000)" -v b="$(net 10000)" -v c="$(net 50000)" -v fb="$(net floor-10000)" 'BEGIN {
    r = 0
    if (fb > 0 && b > 0) {
        over = b / fb
        printf "10,000 over its floor: %.2fx (goal 2.5)\n", over
        r = over / 2.5
    }
    if (a > 0 && b > 0) {
        g1 = b / a
        printf "10,000 over 1,000: %.1fx (goal 11)\n", g1
        if (g1 / 11 > r) r = g1 / 11
    }
    if (b > 0 && c > 0) {
        g2 = c / b
        printf "50,000 over 10,000: %.1fx (goal 5.5)\n", g2
        if (g2 / 5.5 > r) r = g2 / 5.5
    }
    # Without 10,000 in LOAD_SIZES no goal can be weighed: a 0 would read as met.
    if (r == 0) {
        print "no goal measured: LOAD_SIZES needs 10,000 (and 1,000 or 50,000 for the growths)" > "/dev/stderr"
        exit 1
    }
    printf "ratio: %.2f\n", r
}'
