#!/usr/bin/env bash
# Builds the fuzz targets with clang into <build> and runs each one for
# <seconds> on its seed corpus (tests/fuzz/corpus/<target>), up to [jobs]
# targets at a time. New inputs go to <build>/corpus/<target>, faults to
# <build>/crashes/. Prints one line per target; fails on any fault.
# Usage: fuzz.sh <build> <seconds> [jobs]
set -euo pipefail
# Absolute: a target may change its working directory while it runs.
BUILD=$(mkdir -p "$1" && cd "$1" && pwd)
SECONDS_EACH=$2
JOBS=${3:-2}
ROOT=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null
mkdir -p "$BUILD/crashes"

# Runs one target; its exit status goes to <build>/fuzz_<name>.rc.
run_one() {
  local name=$1 seeds=$2
  mkdir -p "$BUILD/corpus/$name"
  local rc=0
  "$BUILD/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$name-" "$BUILD/corpus/$name" "$seeds" >"$BUILD/fuzz_$name.log" 2>&1 || rc=$?
  echo "$rc" >"$BUILD/fuzz_$name.rc"
}

names=()
running=0
for seeds in "$ROOT"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  names+=("$name")
  rm -f "$BUILD/fuzz_$name.rc"
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" "$seeds" &
  running=$((running + 1))
done
wait || true

status=0
for name in "${names[@]}"; do
  log="$BUILD/fuzz_$name.log"
  if [ "$(cat "$BUILD/fuzz_$name.rc" 2>/dev/null)" = 0 ]; then
    echo "fuzz_$name: $(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | tr -s ' ')" \
      "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)"
  else
    echo "fuzz_$name: FAULT (see $log)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
