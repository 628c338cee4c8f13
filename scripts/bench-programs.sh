#!/usr/bin/env bash
# Wall time and peak memory of whole program runs on real scans.
set -euo pipefail
build="$(cd "$1" && pwd)"
scripts="$(cd "$(dirname "$0")" && pwd)"
bin="$build/bin"
work="$build/bench-runs"
mkdir -p "$work"
cd "$work"

measure() {
  local label="$1"; shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" > run.log || true
  read -r secs kb < <(tail -n 1 time.txt)
  awk -v l="$label" -v s="$secs" -v k="$kb" 'BEGIN { printf "%-34s %8.2f s %8.1f MB\n", l, s, k / 1024 }'
}

templates=/usr/share/mricron/templates
measure "keydrill ch2 (181x217x181)" "$bin/keydrill" "$templates/ch2.nii.gz" ch2.key
echo "    features: $(sed -n 's/^Features: //p' ch2.key)"
measure "keydrill ch2better (301x370x316)" "$bin/keydrill" "$templates/ch2better.nii.gz" ch2better.key
echo "    features: $(sed -n 's/^Features: //p' ch2better.key)"
if [ -x "$bin/keyweave" ]; then
  # Without volumes beside the feature files keyweave writes no feature
  # images: this times the matching alone.
  measure "keyweave ch2 against itself" "$bin/keyweave" ch2.key ch2.key 2>/dev/null
fi
if [ -x "$bin/keyweave" ] && [ -x "$bin/volrecast" ]; then
  # ch2 against a copy moved by a known similarity transform, with a feature
  # image of every inlier (about 2,000 pictures), as a user runs it.
  mkdir -p weave
  cd weave
  cp "$templates/ch2.nii.gz" ch2.nii.gz
  printf '1.039781\t-0.146132\t0.0\t9.255072\n0.146132\t1.039781\t0.0\t-13.541214\n0.0\t0.0\t1.05\t-2.525\n0.0\t0.0\t0.0\t1.0\n' > true.txt
  "$bin/volrecast" ch2.nii.gz ch2.nii.gz true.txt moved.hdr > /dev/null
  "$bin/keydrill" moved.hdr moved.key > /dev/null
  cp ../ch2.key .
  measure "keyweave ch2 against a moved copy" "$bin/keyweave" ch2.key moved.key
  echo "    pictures: $(ls feat_*.pgm | wc -l)"
  measure "  again, over its own pictures" "$bin/keyweave" ch2.key moved.key
  cd ..
fi
if [ -x "$bin/modelsmith" ]; then
  bash "$scripts/bench-modelsmith.sh" "$build"
fi
