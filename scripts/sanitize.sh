#!/bin/bash
# Builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer,
# optimised, with Qt's assertions and the debug-only checks compiled in
# (QT_NO_DEBUG left undefined), and runs the tests there. By default only the
# suites of the object core, the layout and the plug-ins are built and run (to
# keep CI short); pass VX_TEST_DIRS=all for every suite. Extra arguments go to ctest.
# VX_WERROR=ON makes every compiler warning fail the build (CI sets it).
#
# With --tsan first: builds into build-tsan with ThreadSanitizer instead and
# runs the suites of the object core, the plug-in libraries, raw input,
# sampling and the web path (not part of CI: it is slow). Reports go to
# build-tsan/tsan/report.<program>.<pid>; suppressions and their reasons: .ci/tsan.supp.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev git openssl zip python3
export QT_QPA_PLATFORM=offscreen
if [ "$1" = --tsan ]; then
    shift
    DIRS="${VX_TEST_DIRS:-core;libraries;rawinput;inputpanel;sampling;appstate;web;vx_hid;lcdmanager;vx_simpletranslator;vx_lglcdman}"
    [ "$DIRS" = all ] && DIRS=""
    mkdir -p build-tsan/tsan
    rm -f build-tsan/tsan/*
    # Set for the build too: the build runs the sanitized signing tool.
    export TSAN_OPTIONS="suppressions=$PWD/.ci/tsan.supp:history_size=4:second_deadlock_stack=1:log_exe_name=1:log_path=$PWD/build-tsan/tsan/report"
    CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVX_TSAN=ON -DVX_TEST_DIRS="$DIRS" -DVX_WERROR="${VX_WERROR:-OFF}"
    cmake --build build-tsan -j "${JOBS:-$(nproc)}"
    rm -f build-tsan/tsan/*
    cd build-tsan
    status=0
    # Crash containment returns from SIGSEGV with siglongjmp, which the
    # sanitizer's signal handling does not survive reliably: left out.
    ctest --output-on-failure -j "${JOBS:-$(nproc)}" -E '^tst_librarycrash$' "$@" || status=$?
    reports=$(cat tsan/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
    echo "ThreadSanitizer reports: $reports (in build-tsan/tsan/)"
    [ "$reports" = 0 ] || status=1
    exit $status
fi
DIRS="${VX_TEST_DIRS:-core;objects;api;devices;libraries;instances;instancetree;layoutfile;links;canvas;frames;vx_lg160x43;vx_lglcdman;vx_logic;lcdmanager;vx_hid}"
[ "$DIRS" = all ] && DIRS=""
# Set for the build too: the build runs the sanitized signing tool.
export ASAN_OPTIONS="detect_leaks=1:allow_user_segv_handler=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_SANITIZE=ON -DVX_TEST_DIRS="$DIRS" -DVX_WERROR="${VX_WERROR:-OFF}"
cmake --build build-asan -j "${JOBS:-$(nproc)}"
cd build-asan
# The tests on an X server of their own (label xserver) judge keys, focus and
# the window manager, not memory; the code they drive runs offscreen in the
# other suites here. They run in the plain build (scripts/test.sh).
ctest --output-on-failure -j "${JOBS:-$(nproc)}" -LE xserver "$@"
