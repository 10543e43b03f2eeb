#!/usr/bin/env bash
# Starts the application: in a window when a display is there, otherwise headless, rendering
# every pane to PNG files and saying where they are.
set -euo pipefail
build=${1:-build/release}
app="$build/apps/settings/zorv-settings"
if [ ! -x "$app" ]; then
  echo "run: the settings application is not built yet; the runtime layers are (see $build)."
  exit 0
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi
out=${ZORV_RENDER_DIR:-build/panes}
mkdir -p "$out"
exec "$app" --headless --render-dir "$out"
