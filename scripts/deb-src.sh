#!/usr/bin/env bash
# Adds source-package entries beside the machine's own package sources, so
# that `apt-get source` finds Debian's sources (the Windows build makes the
# NIfTI library from them). Each entry is one the machine already has for
# binary packages, the same mirror and suites, with deb-src in place of deb;
# no host is written here. Leaves everything as it is when source entries
# are there already. Run as root; apt-get update afterwards.
set -euo pipefail

out=/etc/apt/sources.list.d/keytoolkit-deb-src.sources
[ -e "$out" ] && exit 0

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

# deb822 files: every stanza whose types hold deb, with deb-src alone.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  awk '
    function flush() { if (keep && body != "") printf "%s\n", body; body = ""; keep = 0 }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ {
      n = split(substr($0, 7), t, /[[:space:]]+/)
      for (i = 1; i <= n; i++) if (t[i] == "deb") keep = 1
      body = body "Types: deb-src\n"
      next
    }
    { body = body $0 "\n" }
    END { flush() }
  ' "$f" >>"$tmp"
done

# One-line files: each "deb" line as a "deb-src" one, in deb822 form.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  awk '
    $1 != "deb" { next }
    {
      i = 2; opts = ""
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } }
        gsub(/^ \[ ?| ?\]$/, "", opts)
      }
      printf "Types: deb-src\nURIs: %s\nSuites: %s\n", $i, $(i + 1)
      comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
      if (comps != "") printf "Components: %s\n", comps
      n = split(opts, o, /[[:space:]]+/)
      for (j = 1; j <= n; j++) {
        if (split(o[j], kv, "=") != 2) continue
        if (kv[1] == "signed-by") printf "Signed-By: %s\n", kv[2]
        else if (kv[1] == "trusted") printf "Trusted: %s\n", kv[2]
      }
      printf "\n"
    }
  ' "$f" >>"$tmp"
done

if [ ! -s "$tmp" ]; then
  echo "deb-src: no package source to take the source entries from" >&2
  exit 1
fi
install -m 0644 "$tmp" "$out"
