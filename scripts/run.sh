#!/bin/bash
# Installs what is missing, builds and starts Vistrum.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ] && [ -z "$QT_QPA_PLATFORM" ]; then
    echo "No display found: starting Vistrum on Qt's offscreen platform (no window will be visible)."
    export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/Vistrum "$@"
