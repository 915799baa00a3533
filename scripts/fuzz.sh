#!/bin/bash
# Builds every libFuzzer target into build-fuzz (clang, VX_FUZZ) and runs each
# on its seeds: every seed once, then fuzzing from them for VX_FUZZ_SECONDS
# (default 20) in all, JOBS targets at a time (default: one per core). A crash,
# a hang, a leak or a sanitizer report fails the run; the input that caused it
# stays in build-fuzz/fuzz-runs/<target>/ beside the target's log.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev
JOBS="${JOBS:-$(nproc)}"
export VX_FUZZ_SECONDS="${VX_FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_FUZZ=ON -DVX_WERROR="${VX_WERROR:-OFF}"
cmake --build build-fuzz -j "$JOBS" --target fuzzers

export VX_RUNS="$PWD/build-fuzz/fuzz-runs"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
rm -rf "$VX_RUNS"
mkdir -p "$VX_RUNS"

# One target: a fresh corpus folder first (libFuzzer writes what it finds
# there), the seeds second. A single input may take at most 25 s.
# The argument is a line of fuzzers.txt: the target's name and its seed folder.
run_one() {
    local name=${1%% *} seeds=${1#* }
    local dir="$VX_RUNS/$name"
    mkdir -p "$dir/corpus"
    if build-fuzz/fuzz/"$name" -max_total_time="$VX_FUZZ_SECONDS" -timeout=25 -rss_limit_mb=4096 \
        -artifact_prefix="$dir/" -print_final_stats=1 "$dir/corpus" "$seeds" >"$dir/log" 2>&1; then
        echo "$name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$dir/log")"
    else
        echo "$name: FAILED (log and input in $dir)"
        tail -n 40 "$dir/log"
        return 1
    fi
}
export -f run_one

status=0
xargs -P "$JOBS" -d '\n' -n 1 bash -c 'run_one "$0"' <build-fuzz/fuzz/fuzzers.txt || status=1
echo "Fuzz targets run: $(wc -l <build-fuzz/fuzz/fuzzers.txt)"
exit $status
