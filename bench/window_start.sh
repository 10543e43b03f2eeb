#!/usr/bin/env bash
# Starts the optimised Settings program in a real window under Xvfb (1280×800, fresh home, three
# starts each with and without a simulated device named) and reports the median time to a mapped
# window, to its first frame, its resident memory after 3 s with the ten largest mappings, and
# then the CPU ticks and frames of each pane at rest (see window/window_start.cpp).
#   bench/window_start.sh [build dir] [--no-panes]   (default: build/bench; configured and built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_window_start >/dev/null
exec "$build/bench/window/bench_window_start" "$build/apps/settings/zorv-settings" "$build/apps/zorv-action/zorv-action" "$@"
