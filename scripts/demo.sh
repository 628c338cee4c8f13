#!/usr/bin/env bash
# The main road on a real T1 brain scan: extract keys, move a copy by a known
# similarity transform, align the copy back by matching keys, resample it into
# the original grid, paint a few keys, and build a small feature model.
set -euo pipefail
build="$(cd "$1" && pwd)"
bin="$build/bin"
demo="$build/demo"
scan=/usr/share/mricron/templates/ch2.nii.gz
rm -rf "$demo"
mkdir -p "$demo/align" "$demo/peek" "$demo/model"
cd "$demo"
cp "$scan" ch2.nii.gz

step() { printf '\n== %s\n' "$*"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f s", b - a }'; }
count() { sed -n 's/^Features: //p' "$1"; }

step "keydrill: keys of the scan"
t0=$(now)
"$bin/keydrill" ch2.nii.gz ch2.key > keydrill.log
echo "$(count ch2.key) keys from ch2.nii.gz (181 x 217 x 181) in $(elapsed "$t0") -> $demo/ch2.key"

step "volrecast: a copy moved by a known transform (8 degrees about z through the centre, scale 1.05, shift)"
cat > true.txt <<'MAT'
1.039781	-0.146132	0.000000	9.255072
0.146132	1.039781	0.000000	-13.541214
0.000000	0.000000	1.050000	-2.525000
0.0	0.0	0.0	1.0
MAT
"$bin/volrecast" ch2.nii.gz ch2.nii.gz true.txt moved.hdr > volrecast.log
echo "moved copy -> $demo/moved.hdr"

step "keydrill: keys of the moved copy"
t0=$(now)
"$bin/keydrill" moved.hdr moved.key > keydrill-moved.log
echo "$(count moved.key) keys in $(elapsed "$t0") -> $demo/moved.key"

step "keyweave: align the moved copy to the scan by matching keys"
cd align
cp ../ch2.key ../moved.key .
ln -sf ../ch2.nii.gz ch2.nii.gz
ln -sf ../moved.hdr moved.hdr
ln -sf ../moved.img moved.img
t0=$(now)
status=0
"$bin/keyweave" ch2.key moved.key > keyweave.log || status=$?
[ "$status" -eq 1 ] || { echo "keyweave failed (status $status), see $demo/align/keyweave.log"; exit 1; }
echo "aligned in $(elapsed "$t0"); report: $(cat report.txt)"
echo "true transform (moved copy -> scan):"
sed 's/^/    /' ../true.txt
echo "recovered transform ($demo/align/moved.key.trans.txt):"
sed 's/^/    /' moved.key.trans.txt
cd ..

step "volrecast: the moved copy resampled back into the scan's grid"
"$bin/volrecast" ch2.nii.gz moved.hdr align/moved.key.trans-inverse.txt restored.hdr > volrecast-back.log
echo "restored copy -> $demo/restored.hdr"

step "keypeek: pictures of three keys"
cd peek
sed -n '7p;407p;807p' ../ch2.key > three.txt
"$bin/keypeek" ../ch2.nii.gz three.txt key > keypeek.log
echo "$(ls *.pgm | wc -l) pictures -> $demo/peek/"
cd ..

step "modelsmith: a model from the scan and two moved copies"
cat > true2.txt <<'MAT'
0.994522	0.104528	0.000000	-6.000000
-0.104528	0.994522	0.000000	9.000000
0.000000	0.000000	1.000000	3.000000
0.0	0.0	0.0	1.0
MAT
"$bin/volrecast" ch2.nii.gz ch2.nii.gz true2.txt moved2.hdr > volrecast2.log
"$bin/keydrill" moved2.hdr moved2.key > keydrill-moved2.log
cd model
t0=$(now)
status=0
"$bin/modelsmith" -t -m demo_model ../ch2.key ../moved.key ../moved2.key > modelsmith.log || status=$?
[ "$status" -eq 1 ] || { echo "modelsmith failed (status $status), see $demo/model/modelsmith.log"; exit 1; }
echo "model built in $(elapsed "$t0"): $(count demo_model.Top1000.txt) features recur across the copies -> $demo/model/demo_model.{info,data,images}"
cd ..

printf '\nAll outputs are in %s\n' "$demo"
