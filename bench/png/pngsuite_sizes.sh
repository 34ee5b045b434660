#!/usr/bin/env bash
# Output sizes of the PNG rewrite over PngSuite: every file that is not one
# of the corrupt x*.png, swapped with the first pixel's colour and the last
# pixel's of another colour, output / input.
#   bench/png/pngsuite_sizes.sh BUILD/bench/png_rewrite [tests/data/pngsuite]
set -euo pipefail
tool=$1
suite=${2:-$(dirname "$0")/../../tests/data/pngsuite}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-14s %7s %7s %7s\n' file input output ratio
for f in "$suite"/[!x]*.png; do
    name=$(basename "$f")
    result=$("$tool" "$f" "$work/$name" pick)
    if [ -f "$work/$name" ]; then
        a=$(stat -c%s "$f")
        b=$(stat -c%s "$work/$name")
        printf '%-14s %7d %7d %7s\n' "$name" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b / a }')"
    else
        printf '%-14s %s\n' "$name" "$result"
    fi
done | tee "$work/table"
awk 'NF == 4 && $4 ~ /^[0-9.]+$/ { n++; s += $4; if ($4 < 1) smaller++; if ($4 > worst) { worst = $4; w = $1 }
     over = $3 - $2; if (over > most) { most = over; m = $1 } }
     END { printf "rewritten %d, mean %.3f, smaller %d, worst ratio %.3f (%s), most bytes added %d (%s)\n",
           n, s / n, smaller, worst, w, most, m }' "$work/table"
