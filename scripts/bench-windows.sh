#!/usr/bin/env bash
# The Windows programs under wine against the Linux ones on real scans, in
# pairs on one core (taskset -c 0), with their outputs compared byte for
# byte:
#   scripts/bench-windows.sh <build> <windows build> [rounds]
# Each round runs the Linux program, then the Windows one; the medians of
# the wall times and their ratio are printed. The wine session is started
# before the first round (a session's start takes a second or two and is
# not the program's) and ends by itself a minute after the last.
set -euo pipefail
build="$(cd "$1" && pwd)"
windows="$(cd "$2" && pwd)"
rounds=${3:-5}
lin="$build/bin"
win="$windows/bin"
work="$build/bench-runs/windows"
wine=/usr/lib/wine/wine64
for p in keydrill keyweave; do
  [ -x "$lin/$p" ] && [ -f "$win/$p.exe" ] || { echo "bench-windows: $lin/$p or $win/$p.exe is missing" >&2; exit 1; }
done
export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver64 -p60 </dev/null >/dev/null 2>&1 || true
"$wine" wineboot </dev/null >/dev/null 2>&1
rm -rf "$work"
mkdir -p "$work/lin" "$work/win"
cd "$work"
templates=/usr/share/mricron/templates

seconds() {
  /usr/bin/time -f "%e" -o "$work/time.txt" taskset -c 0 "$@" > /dev/null 2>&1 || true
  tail -n 1 "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair <label> <program> <arguments...>: rounds of the Linux program in lin/
# and the Windows one in win/.
pair() {
  local label="$1" prog="$2"
  shift 2
  local l="" w=""
  for ((i = 0; i < rounds; i++)); do
    l+="$(cd lin && seconds "$lin/$prog" "$@")"$'\n'
    w+="$(cd win && seconds "$wine" "$win/$prog.exe" "$@")"$'\n'
  done
  local ml mw
  ml=$(printf '%s' "$l" | median)
  mw=$(printf '%s' "$w" | median)
  local same="same files"
  diff -rq lin win > /dev/null || same="FILES DIFFER"
  awk -v l="$label" -v a="$ml" -v b="$mw" -v s="$same" \
    'BEGIN { printf "%-40s Linux %6.2f s  Windows %6.2f s  %5.2fx  %s\n", l, a, b, b / a, s }'
}

for d in lin win; do
  for s in ch2 ch2bet ch2better; do cp "$templates/$s.nii.gz" "$d/"; done
done
echo "== the Windows programs under wine, paired with the Linux ones ($rounds rounds, one core)"
pair "keydrill ch2better (301x370x316)" keydrill ch2better.nii.gz ch2better.key
pair "keydrill ch2 (181x217x181)" keydrill ch2.nii.gz ch2.key
(cd lin && "$lin/keydrill" ch2bet.nii.gz ch2bet.key > /dev/null && cp ch2bet.key ../win/)
# Without the volumes beside the feature files: the matching alone, which is
# all the Windows keyweave does.
rm -f lin/*.nii.gz win/*.nii.gz
pair "keyweave ch2better against ch2, ch2bet" keyweave ch2better.key ch2.key ch2bet.key
# What every Windows run pays before main: wine's start of a process (the
# Linux start is a millisecond), here keyweave's with no arguments, which
# prints its usage and ends.
w=""
for ((i = 0; i < rounds; i++)); do w+="$(cd win && seconds "$wine" "$win/keyweave.exe")"$'\n'; done
printf '%s' "$w" | median | awk '{ printf "%-40s %29s %6.2f s\n", "wine starting a program", "", $1 }'
