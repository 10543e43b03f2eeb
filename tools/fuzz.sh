#!/usr/bin/env bash
# Runs every fuzz target below DIR for SECONDS each, JOBS of them at once: each target is one
# process on one core, so one at a time left all but one core idle. Prints each target's last
# line; a target that fails prints the end of its log and fails the run.
set -uo pipefail
dir=$1 seconds=$2 jobs=$3
run_one() {
  local target=$1 log="$1.log"
  if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=0 >"$log" 2>&1; then
    echo "== $target: $(tail -1 "$log")"
  else
    echo "== $target failed"
    tail -40 "$log"
    return 1
  fi
}
export -f run_one
export seconds
find "$dir" -type f -executable -name 'fuzz_*' | sort | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
