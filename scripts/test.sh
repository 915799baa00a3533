#!/bin/bash
# Installs what is missing, builds and runs every test.
set -e
cd "$(dirname "$0")/.."
# The tests of the build's steps and of the README's publishing steps run
# git, openssl, zip and python3; the tests of keys, focus and auto-repeat run
# on an X server of their own with a window manager (cmake/XServerTest.sh).
XTEST_PACKAGES="xvfb openbox xdotool x11-xserver-utils x11-utils"
# shellcheck disable=SC2086
bash scripts/deps.sh git openssl zip python3 $XTEST_PACKAGES
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
