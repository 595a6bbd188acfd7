#!/usr/bin/env bash
# Fails when an export of the library has no full entry in the function reference (no
# declaration, no comment right before it, no codes), and when the check itself would miss
# one: it must name an export whose declaration, or whose comment, a copy of klt.h lacks.
#   usage: check_functions.sh <kltfuncgen> <source tree>
set -u
gen=$1 root=$2
"$gen" --check "$root" || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/include"
cp "$root/include/klphl.h" "$tmp/include/"
# klSesGetName without its declaration, then without the comment right before it
for cut in declaration comment; do
  awk -v cut=$cut '{ line[NR] = $0; if (!at && index($0, "klSesGetName(")) at = NR }
    END { from = at; to = at + 1
          if (cut == "comment") { to = at - 1; from = to; while (line[from] !~ /\/\*/) from-- }
          for (i = 1; i <= NR; i++) if (i < from || i > to) print line[i] }' \
    "$root/include/klt.h" > "$tmp/include/klt.h"
  if ! "$gen" --check "$tmp" | grep -q '^klSesGetName: '; then
    echo "the check misses an export whose $cut is gone" >&2
    exit 1
  fi
done
# a header cut short inside a comment, then inside a declaration: the check ends and names
# the exports it lacks
for open in '/* left open' 'KLT_API int klLeftOpen(KLHSES hSes,'; do
  { sed '/^KLT_API/,$d' "$root/include/klt.h"; echo "$open"; } > "$tmp/include/klt.h"
  timeout 20 "$gen" --check "$tmp" > "$tmp/out"
  rc=$?
  if [ $rc -ne 1 ] || ! grep -q '^klSesGetName: ' "$tmp/out"; then
    echo "the check does not end well on a header left open at '$open' (exit $rc)" >&2
    exit 1
  fi
done
