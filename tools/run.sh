#!/usr/bin/env bash
# Starts the application: in a window when a display is there, otherwise (or when the display
# named does not answer) headless, rendering every pane to PNG files and saying where they are.
set -euo pipefail
build=${1:-build/release}
app="$build/apps/settings/zorv-settings"
if [ ! -x "$app" ]; then
  echo "run: the settings application is not built yet; the runtime layers are (see $build)."
  exit 0
fi
# Unless ZORV_SIM_DEVICE is set, the program runs on the default simulated device named here (the
# program itself has no default device); set and empty, on the machine's own services. On a simulated device it is handed the build's stand-ins in a
# folder in the user's state, each linked under the name of the program it stands in for (unless
# ZORV_STANDIN_PROGRAMS already names a folder), and Devices & Sync reads and its stand-in
# writes the relay configuration in that state folder rather than the machine's (unless
# ZORV_RELAY_CONFIG already names a file). PATH is never searched for a program.
state="${XDG_STATE_HOME:-$HOME/.local/state}/zorv"
if [ -z "${ZORV_SIM_DEVICE+set}" ]; then
  export ZORV_SIM_DEVICE="$state/simulated-device.json"
fi
if [ -n "$ZORV_SIM_DEVICE" ] && [ -z "${ZORV_STANDIN_PROGRAMS:-}" ]; then
  standins="$state/standin-programs"
  mkdir -p "$standins"
  link() {  # link <built program> <name it stands in for>
    if [ -x "$1" ]; then ln -sfn "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" "$standins/$2"; fi
  }
  link "$build/apps/zorv-model-manager/zorv-model-manager" zorv-model-manager
  for name in pkexec zorv-home-peer-control zorv-enroll zorv-relay-admin; do
    link "$build/apps/settings/zorv-mesh-standin" "$name"
  done
  export ZORV_STANDIN_PROGRAMS="$standins"
fi
if [ -n "$ZORV_SIM_DEVICE" ] && [ -z "${ZORV_RELAY_CONFIG:-}" ]; then
  mkdir -p "$state"
  export ZORV_RELAY_CONFIG="$(cd "$state" && pwd)/relay.toml"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The program's standard error still reaches the terminal; a copy tells a display that is
  # named but does not answer (the program then ends with status 1 and says it could not open a
  # window) from any other end.
  said=$(mktemp)
  trap 'rm -f "$said"' EXIT
  status=0
  { "$app" 2>&1 1>&3 3>&- | tee "$said" >&2; } 3>&1 || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "cannot open a window" "$said"; then
    exit "$status"
  fi
  rm -f "$said"
  echo "run: no window could be opened; rendering every pane instead."
fi
out=${ZORV_RENDER_DIR:-build/panes}
mkdir -p "$out"
exec "$app" --headless --render-dir "$out"
