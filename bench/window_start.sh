#!/usr/bin/env bash
# Starts the optimised Settings program in a real window under Xvfb and reports the time to a
# mapped window, to its first frame, and its resident memory after 3 s (see window/window_start.cpp).
#   bench/window_start.sh [build dir]   (default: build/bench; configured and built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_window_start >/dev/null
exec "$build/bench/window/bench_window_start" "$build/apps/settings/zorv-settings"
