#!/bin/bash
# Installs what is missing, builds and starts Vistrum.
set -e
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh programs
# Put the shipped default layout in place, as an installer would; never over an existing one.
DOCS="$(xdg-user-dir DOCUMENTS 2>/dev/null || true)"
[ -n "$DOCS" ] && [ "$DOCS" != "$HOME" ] || DOCS="$HOME/Documents"
LAYOUT_DIR="$DOCS/Vistrum/layouts/g19-default"
if [ ! -e "$LAYOUT_DIR/g19-default.xml" ]; then
    mkdir -p "$LAYOUT_DIR"
    cp Applications/Vistrum/shell/layouts/g19-default/g19-default.xml "$LAYOUT_DIR/"
    echo "Default layout installed in $LAYOUT_DIR"
fi
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ] && [ -z "$QT_QPA_PLATFORM" ]; then
    echo "No display found: starting Vistrum on Qt's offscreen platform (no window will be visible)."
    export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/Vistrum "$@"
