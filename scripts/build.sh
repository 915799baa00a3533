#!/bin/bash
# Configures and builds into build/ (BUILD_TYPE may name another CMake build type).
# With arguments, builds only those targets (scripts/run.sh: "programs").
# VX_WERROR=ON makes every compiler warning fail the build (CI sets it).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DVX_WERROR="${VX_WERROR:-OFF}"
if [ $# -gt 0 ]; then
    cmake --build build -j "$(nproc)" --target "$@"
else
    cmake --build build -j "$(nproc)"
fi
