#!/usr/bin/env bash
# Starts the optimised Settings program in a real window on a virtual X server and reports how
# long it took until its window was mapped, and its resident memory 3 s after the start (with
# whether a GL driver was loaded). Needs Xvfb and xwininfo.
#   bench/window_start.sh [build dir]   (default: build/bench, else build/release)
set -euo pipefail
build=${1:-}
if [ -z "$build" ]; then
  build=build/bench
  [ -x "$build/apps/settings/zorv-settings" ] || build=build/release
fi
app="$build/apps/settings/zorv-settings"
[ -x "$app" ] || { echo "window_start: $app is not built" >&2; exit 1; }
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "window_start: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and names it, so other runs on the machine are left alone.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "window_start: Xvfb did not start" >&2; exit 1; }
display=":$(head -1 "$work/display")"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
start=$(now_ms)
env HOME="$work" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" ZORV_SIM_DEVICE="$work/device.json" \
  DISPLAY="$display" SDL_VIDEODRIVER=x11 "$app" >/dev/null 2>"$work/stderr" &
app_pid=$!

mapped=
while [ $(( $(now_ms) - start )) -lt 10000 ]; do
  # The program's window is the one of its class among the root's children.
  id=$(DISPLAY=$display xwininfo -root -children 2>/dev/null | awk '/"zorv-settings"/ {print $1; exit}')
  if [ -n "$id" ] && DISPLAY=$display xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    mapped=$(( $(now_ms) - start ))
    break
  fi
  sleep 0.01
done
[ -n "$mapped" ] || { echo "window_start: no window within 10 s" >&2; cat "$work/stderr" >&2; exit 1; }

sleep "$(awk -v left=$(( 3000 - ($(now_ms) - start) )) 'BEGIN { print (left > 0 ? left / 1000 : 0) }')"
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
gl=no
grep -qE '/libGL[A-Za-z]*\.so|/libEGL|/libLLVM|/dri/|_dri\.so|libgallium' "/proc/$app_pid/maps" && gl=yes
echo "window mapped after: ${mapped} ms"
echo "resident after 3 s:  $(( rss_kb / 1024 )) MB (${rss_kb} kB)"
echo "GL driver loaded:    ${gl}"
