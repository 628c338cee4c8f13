#!/usr/bin/env bash
# Builds the fuzz targets with clang into <build> and runs each one for
# <seconds> on its seed corpus (tests/fuzz/corpus/<target>). New inputs go to
# <build>/corpus/<target>, faults to <build>/crashes/. Fails on any fault.
# Usage: fuzz.sh <build> <seconds> [jobs]
set -euo pipefail
BUILD=$1
SECONDS_EACH=$2
JOBS=${3:-2}
ROOT=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

status=0
for seeds in "$ROOT"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  exe="$BUILD/fuzz_$name"
  mkdir -p "$BUILD/corpus/$name" "$BUILD/crashes"
  log="$BUILD/fuzz_$name.log"
  if "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/crashes/$name-" "$BUILD/corpus/$name" "$seeds" >"$log" 2>&1; then
    echo "fuzz_$name: $(grep -E '^(#[0-9]+|stat::number_of_executed_units)' "$log" | tail -1 | tr -s ' ') $(grep -oE 'cov: [0-9]+' "$log" | tail -1)"
  else
    echo "fuzz_$name: FAULT (see $log)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
