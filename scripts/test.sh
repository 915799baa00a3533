#!/bin/bash
# Installs what is missing, builds and runs every test.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
