#!/bin/sh
# Makes the fuzzers' seed corpus with vizi itself: an empty input, then small
# files compressed as named files (stored size, no end marker) and from
# standard input (unknown size, end marker), at every level; and files with
# other lc, lp and pb made by the tests' encoder.
#   fuzz/make_seeds.sh [VIZI [DIR [MAKER]]]
#   (defaults: build/vizi, fuzz/seeds, build/tests/test_file_maker)
set -eu
cd "$(dirname "$0")/.."
vizi=$(realpath "${1:-build/vizi}")
out=$(realpath -m "${2:-fuzz/seeds}")
maker=$(realpath "${3:-build/tests/test_file_maker}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs: nothing, one byte, every byte value once, and text with repetitions.
: >"$work/empty"
printf 'a' >"$work/tiny"
i=0
while [ $i -lt 256 ]; do
  printf "\\$(printf %03o $i)"
  i=$((i + 1))
done >"$work/bytes"
i=0
while [ $i -lt 40 ]; do
  printf 'line %d: header %d, window %d, match literal stream %d\n' $i $((i * 7 % 13)) \
    $((i * i % 97)) $((i % 3))
  i=$((i + 1))
done >"$work/text"

: >"$out/empty-input"
both() { # both NAME INPUT FLAGS...: the named form and the standard-input form
  name=$1 input=$2
  shift 2
  (cd "$work" && "$vizi" "$@" -c "$input") >"$out/$name-sized.lzma"
  "$vizi" "$@" <"$work/$input" >"$out/$name-marker.lzma"
}
both empty empty
both tiny tiny
both bytes bytes
for level in 1 2 3 4 5 6 7 8 9; do
  both "text-$level" text "-$level"
done
both text-dict4k text -D 12
both text-fast text -A 0 -F 5
"$maker" "$out"
echo "$(find "$out" -type f | wc -l) seeds in $out"
