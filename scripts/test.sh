#!/bin/bash
# Installs what is missing, builds and runs every test.
set -e
cd "$(dirname "$0")/.."
# The tests of the build's steps and of the README's publishing steps run these tools too.
bash scripts/deps.sh git openssl zip python3
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
