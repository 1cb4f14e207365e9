#!/bin/sh
# Makes the fuzzers' seed corpora.
# The decoder's, with vizi itself: an empty input, then small files compressed
# as named files (stored size, no end marker) and from standard input (unknown
# size, end marker), at every level, and files of several streams and with
# bytes after their stream; and files with other lc, lp and pb made by the
# tests' encoder.
# The round trip's (in DIR-round-trip): settings bytes and data, as
# fuzz/round_trip_fuzzer.cpp reads them.
#   fuzz/make_seeds.sh [VIZI [DIR [MAKER]]]
#   (defaults: build/vizi, fuzz/seeds, build/tests/test_file_maker, which
#   make check builds)
set -eu
cd "$(dirname "$0")/.."
vizi=$(realpath "${1:-build/vizi}")
out=$(realpath -m "${2:-fuzz/seeds}")
maker=${3:-build/tests/test_file_maker}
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
if [ -x "$maker" ]; then
  "$maker" "$out"
else
  echo "make_seeds: no $maker (a build with tests makes it): no seeds of other lc, lp, pb" >&2
fi

# Several streams, and what may follow a stream.
cat "$out/text-7-sized.lzma" "$out/tiny-marker.lzma" >"$out/two-streams.lzma"
cat "$out/bytes-marker.lzma" "$out/empty-sized.lzma" "$out/text-1-sized.lzma" \
  >"$out/three-streams.lzma"
{ cat "$out/tiny-sized.lzma"; head -c 64 /dev/zero; } >"$out/zero-padding.lzma"
{ cat "$out/tiny-marker.lzma"; head -c 12 "$out/text-3-sized.lzma"; } >"$out/short-tail.lzma"
echo "$(find "$out" -type f | wc -l) seeds in $out"

# Round trip: level, -A, -D, -F, forms, split (two bytes), then the data.
trip=$out-round-trip
mkdir -p "$trip"
seed() { # seed NAME LEVEL A D F FORMS SPLIT_LOW SPLIT_HIGH DATA_FILE
  name=$1
  shift
  bytes=""
  for _ in 1 2 3 4 5 6 7; do
    bytes="$bytes\\$(printf %03o "$1")"
    shift
  done
  printf "$bytes" >"$trip/$name"
  cat "$1" >>"$trip/$name"
}
seed preset-7-sized 6 3 29 0 0 0 0 "$work/text"
seed preset-1-marked 0 3 29 0 1 0 0 "$work/text"
seed fast-small-window 8 0 12 5 0 0 0 "$work/text"
seed two-streams-sized-marked 2 1 16 100 6 200 0 "$work/text"
seed two-streams-marked-sized 4 2 29 0 3 7 0 "$work/bytes"
seed tiny-dictionary 3 3 0 0 0 0 0 "$work/bytes"
seed empty 6 3 29 0 2 0 0 "$work/empty"
echo "$(find "$trip" -type f | wc -l) seeds in $trip"
