#!/usr/bin/env bash
# Starts the Settings program as `make run` ships it (RelWithDebInfo, build/release) in a real
# window under Xvfb (1280×800, fresh home, five starts each with and without a simulated device
# named) and reports the median time to a mapped window, to its first frame, its resident memory
# after 3 s (every run, and the ten largest mappings of the median one), and then the CPU ticks and
# frames of each pane at rest (see window/window_start.cpp). The measuring tool itself comes from
# the benchmark build.
#   bench/window_start.sh [program build dir] [--no-panes]
#   (default: build/release; both build folders are configured as the Makefile does and built
#   when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program_build=$root/build/release
bench_build=$root/build/bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then program_build=$1; shift; fi
if [ ! -f "$program_build/build.ninja" ]; then
  cmake -S "$root" -B "$program_build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_TESTS=OFF >/dev/null
fi
if [ ! -f "$bench_build/build.ninja" ]; then
  cmake -S "$root" -B "$bench_build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=ON >/dev/null
fi
cmake --build "$program_build" --target zorv-settings zorv-action >/dev/null
cmake --build "$bench_build" --target bench_window_start >/dev/null
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$program_build/CMakeCache.txt")
echo "build type: ${build_type:-unknown} ($program_build)"
exec "$bench_build/bench/window/bench_window_start" "$program_build/apps/settings/zorv-settings" \
  "$program_build/apps/zorv-action/zorv-action" "$@"
