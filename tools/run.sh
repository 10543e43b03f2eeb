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
# The simulated local model manager goes last on PATH, so a real one installed on the machine wins.
if [ -x "$build/apps/zorv-model-manager/zorv-model-manager" ]; then
  export PATH="${PATH:+$PATH:}$(cd "$build/apps/zorv-model-manager" && pwd)"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi
out=${ZORV_RENDER_DIR:-build/panes}
mkdir -p "$out"
exec "$app" --headless --render-dir "$out"
