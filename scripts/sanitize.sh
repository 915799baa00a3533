#!/bin/bash
# Builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the tests there. By default only the suites of the object core,
# the layout and the plug-ins are built and run (to keep CI short); pass
# VX_TEST_DIRS=all for every suite. Extra arguments go to ctest.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev
DIRS="${VX_TEST_DIRS:-core;objects;api;devices;libraries;instances;instancetree;layoutfile;links;canvas;frames;vx_lg160x43;vx_lglcdman;vx_logic;lcdmanager;vx_hid}"
[ "$DIRS" = all ] && DIRS=""
# Set for the build too: the build runs the sanitized signing tool.
export ASAN_OPTIONS="detect_leaks=1:allow_user_segv_handler=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_SANITIZE=ON -DVX_TEST_DIRS="$DIRS"
cmake --build build-asan -j "${JOBS:-$(nproc)}"
cd build-asan
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
