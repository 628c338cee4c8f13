#!/usr/bin/env bash
# modelsmith at cohort scale: wall time and peak memory on one core for 10,
# 20, 40 and 100 feature files with -r, each output compared byte for byte
# with a build of an earlier revision.
#
# The cohort: moved copies of the 1 mm template (a rotation of up to 4
# degrees about each axis through the centre and a shift of up to 5 voxels,
# by volrecast) with Gaussian noise of sigma 5 added, and their keydrill
# features. It is made once and kept under <build>/bench-runs/cohort.
#
# Settings (environment):
#   MODEL_SIZES      cohort sizes to run              (10 20 40 100)
#   MODEL_BASE       revision to compare against      (25a52f4)
#   MODEL_BASE_MAX   largest size the earlier build runs (40)
#   MODEL_REPEAT     runs per size; the fastest counts (1)
#   BENCH_CPU        the core the runs are pinned to  (0)
#   JOBS             parallel jobs making the cohort  (3)
set -euo pipefail
build="$(cd "$1" && pwd)"
bin="$build/bin"
repo="$(cd "$(dirname "$0")/.." && pwd)"
sizes=${MODEL_SIZES:-10 20 40 100}
# The last revision before the negatives counting was reworked.
base=${MODEL_BASE:-25a52f4}
base_max=${MODEL_BASE_MAX:-40}
repeat=${MODEL_REPEAT:-1}
cpu=${BENCH_CPU:-0}
jobs=${JOBS:-3}
template=/usr/share/mricron/templates/ch2.nii.gz
work="$build/bench-runs/modelsmith"
cohort="$build/bench-runs/cohort"
mkdir -p "$work" "$cohort"

largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done

# One copy: its transform, the moved volume, the noise, the features. The
# volume is removed afterwards; only the features are kept.
make_copy() {
  local k=$1 dir=$2 bin=$3 template=$4 name
  name=$(printf 's%03d' "$k")
  [ -s "$dir/$name.key" ] && return 0
  cd "$dir"
  awk -v k="$k" 'BEGIN {
    s = k * 7919 + 17
    for (i = 0; i < 6; i++) { s = (s * 1103515245 + 12345) % 2147483648; u[i] = s / 2147483648 - 0.5 }
    d = 8 * 3.14159265358979 / 180
    a = u[0] * d; b = u[1] * d; g = u[2] * d
    t[0] = u[3] * 10; t[1] = u[4] * 10; t[2] = u[5] * 10
    c[0] = 90; c[1] = 108; c[2] = 90
    ca = cos(a); sa = sin(a); cb = cos(b); sb = sin(b); cg = cos(g); sg = sin(g)
    R[0,0] = cg*cb; R[0,1] = cg*sb*sa - sg*ca; R[0,2] = cg*sb*ca + sg*sa
    R[1,0] = sg*cb; R[1,1] = sg*sb*sa + cg*ca; R[1,2] = sg*sb*ca - cg*sa
    R[2,0] = -sb;   R[2,1] = cb*sa;            R[2,2] = cb*ca
    for (r = 0; r < 3; r++) {
      o = c[r] + t[r]
      for (j = 0; j < 3; j++) o -= R[r,j] * c[j]
      printf "%.6f\t%.6f\t%.6f\t%.6f\n", R[r,0], R[r,1], R[r,2], o
    }
    print "0\t0\t0\t1"
  }' > "$name.txt"
  "$bin/volrecast" "$template" "$template" "$name.txt" "$name.hdr" > /dev/null
  /usr/bin/python3 -c "
import sys
import numpy as np
path, seed = sys.argv[1], int(sys.argv[2])
v = np.fromfile(path, dtype='<f4')
v += np.random.default_rng(seed).normal(0.0, 5.0, v.size).astype('<f4')
v.tofile(path)" "$name.img" "$k"
  "$bin/keydrill" "$name.hdr" "$name.tmp" > /dev/null
  mv "$name.tmp" "$name.key"
  rm -f "$name.hdr" "$name.img"
}
export -f make_copy

missing=0
for k in $(seq 1 "$largest"); do
  [ -s "$cohort/$(printf 's%03d' "$k").key" ] || missing=$((missing + 1))
done
if [ "$missing" -gt 0 ]; then
  echo "making $missing cohort copies in $cohort ($jobs at a time)"
  seq 1 "$largest" | xargs -P "$jobs" -I{} bash -c 'make_copy "$@"' _ {} "$cohort" "$bin" "$template"
fi

# The earlier build: modelsmith of the base revision, built once.
base_bin=""
base_dir="$build/bench-baseline/$base"
if git -C "$repo" cat-file -e "$base^{commit}" 2>/dev/null; then
  if [ ! -x "$base_dir/build/bin/modelsmith" ]; then
    echo "building modelsmith of revision $base in $base_dir"
    rm -rf "$base_dir"
    mkdir -p "$base_dir/src"
    git -C "$repo" archive "$base" | tar -x -C "$base_dir/src"
    cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DKEY_BUILD_BENCH=OFF > /dev/null
    cmake --build "$base_dir/build" -j "$jobs" --target modelsmith > "$base_dir/build.log"
  fi
  base_bin="$base_dir/build/bin/modelsmith"
else
  echo "revision $base not in this repository: no comparison with an earlier build"
fi

# Runs modelsmith -t -r over the first n copies in an empty folder, pinned to
# one core, `repeat` times; prints "seconds kilobytes" of the fastest run.
run_model() {
  local prog=$1 n=$2 dir=$3 best="" files=()
  for k in $(seq 1 "$n"); do files+=("$cohort/$(printf 's%03d' "$k").key"); done
  for r in $(seq 1 "$repeat"); do
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && /usr/bin/time -f "%e %M" -o "$dir.tm" taskset -c "$cpu" "$prog" -t -r -m cohort "${files[@]}" \
      > stdout.txt) || true
    local t
    t=$(tail -n 1 "$dir.tm")
    if [ -z "$best" ] || awk -v a="${t% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

row() { awk -v l="$1" -v t="$2" 'BEGIN { split(t, a, " "); printf "%-28s %8.2f s %8.1f MB", l, a[1], a[2] / 1024 }'; }

echo "modelsmith -t -r on the cohort (core $cpu, fastest of $repeat)"
for n in $sizes; do
  feats=$(cat $(for k in $(seq 1 "$n"); do printf '%s/s%03d.key ' "$cohort" "$k"; done) |
    awk 'NF > 80 && int($17 / 32) % 2 == 1' | wc -l)
  now=$(run_model "$bin/modelsmith" "$n" "$work/now-$n")
  echo "$(row "$n files (N = $feats)" "$now")"
  if [ -n "$base_bin" ] && [ "$n" -le "$base_max" ]; then
    # The earlier build's outputs are kept with its revision and reused.
    ref="$base_dir/out-$n"
    if [ ! -f "$ref.time" ]; then
      repeat=1 run_model "$base_bin" "$n" "$ref" > "$ref.time"
    fi
    verdict="outputs identical"
    diff -rq "$ref" "$work/now-$n" > "$work/diff-$n.txt" || verdict="OUTPUTS DIFFER (see $work/diff-$n.txt)"
    echo "$(row "  revision $base" "$(cat "$ref.time")")   $verdict"
  fi
done

# The stages of the model build timed one at a time on the same cohorts.
if [ -x "$build/bench/bench_modelsmith" ]; then
  echo "model stages alone (stage 0: candidate lists without negatives, 1: candidate lists," \
    "2: appearance thresholds, 3: validity and order)"
  KEY_MODEL_COHORT="$cohort" taskset -c "$cpu" "$build/bench/bench_modelsmith" \
    --benchmark_filter="BM_CohortStage/files:($(echo $sizes | tr ' ' '|'))/" 2> /dev/null | grep BM_CohortStage ||
    true # sizes other than those registered time no stage
fi
