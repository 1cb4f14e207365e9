#!/usr/bin/env bash
# The decoder case of `make bench`, apart from the program's cases: vizi's own
# LZMA1 decoder against liblzma's raw decoder on the corpus compressed at -1,
# -7 and -9 (lc 3, lp 0, pb 2). The own decoder is vizi's decoder of every
# stream; this measures what it gains there over liblzma's, four ways:
#   1. engine against engine, in memory (bench_engines, bench/engines.cpp):
#      both over the same in-memory large.bin.L.lzma, interleaved, medians
#   2. whole processes, `vizi -dc large.bin.L.lzma` with each engine
#      (bench_vizi_on_own and bench_vizi_on_library: vizi built with either
#      engine for these streams, bench/vizi_on_*.cpp),
#      paired and alternating, medians of the per-round ratios
#   3. instructions of one decoding by each engine in memory, by valgrind
#      (cachegrind), less those of reading the file, on sample.bin.L.lzma
#      (8 MiB of the same mix; the large streams take too long under valgrind)
#   4. instructions of whole `vizi -dc sample.bin.L.lzma` processes likewise
# Wall times are noise on a loaded machine; the instruction counts are not, but
# they do not count the cost of mispredicted branches, which the own decoder
# trades for instructions where bits are hardly predictable (its literals).
#
# Settings from the environment (defaults in brackets):
#   BENCH_ENGINE_REPS  rounds of 1 and 2 [9]; the median counts
#   BENCH_LEVELS       levels of the corpus files ["1 7 9"]
#   BENCH_COUNT_JOBS   counted (valgrind) runs at once [6]
#   BENCH_BUILD        the build directory [build-bench]
#   BENCH_NO_BUILD     when set, use the build directory as it is
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
reps=${BENCH_ENGINE_REPS:-9}
levels=${BENCH_LEVELS:-1 7 9}
jobs=${BENCH_COUNT_JOBS:-6}

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  echo "building in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIZI_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" \
    --target vizi bench_engines bench_reference bench_runner bench_corpus \
      bench_vizi_on_own bench_vizi_on_library >/dev/null
fi
"$root/bench/make_corpus.sh" "$build/bench"
corpus=$root/bench/out/corpus
engines=$build/bench/bench_engines
runner=$build/bench/bench_runner
vizi_on() { echo "$build/bench/bench_vizi_on_$1"; }
out=$root/bench/out/engines.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for level in $levels; do
  sample=$corpus/sample.bin.$level.lzma
  if [ ! -f "$sample" ]; then
    "$build/bench/bench_reference" encode "$level" "$corpus/sample.bin" "$sample.tmp"
    mv "$sample.tmp" "$sample"
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

{
  echo "1. engine against engine in memory, $reps rounds (seconds, medians)"
  files=()
  for level in $levels; do
    files+=("$corpus/large.bin.$level.lzma")
  done
  "$engines" "$reps" "${files[@]}"

  echo
  echo "2. whole processes, vizi -dc, $reps paired alternating rounds (seconds, medians)"
  printf '%-20s %10s %10s %10s\n' file library_s own_s own/lib
  for level in $levels; do
    file=$corpus/large.bin.$level.lzma
    # Both engines give the same bytes.
    cmp -s <("$(vizi_on own)" -dc "$file") <("$(vizi_on library)" -dc "$file") ||
      { echo "bench: $file: the engines' outputs differ" >&2; exit 1; }
    : > "$work/times"
    for ((rep = 0; rep < reps; rep++)); do
      order="library own"
      if ((rep % 2)); then order="own library"; fi
      for engine in $order; do
        read -r wall _ _ _ status <<<"$("$runner" -- "$(vizi_on "$engine")" -dc "$file")"
        [ "$status" = 0 ] || { echo "bench: vizi -dc $file: status $status" >&2; exit 1; }
        echo "$rep $engine $wall" >> "$work/times"
      done
    done
    lib=$(awk '$2 == "library" { print $3 }' "$work/times" | median)
    own=$(awk '$2 == "own" { print $3 }' "$work/times" | median)
    ratio=$(awk '$2 == "own" { own[$1] = $3 } $2 == "library" { lib[$1] = $3 }
                 END { for (r in own) print own[r] / lib[r] }' "$work/times" | median)
    printf '%-20s %10.3f %10.3f %10.3f\n' "large.bin.$level.lzma" "$lib" "$own" "$ratio"
  done

  echo
  echo "3, 4. instructions (valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes), sample.bin.L.lzma"
  # count NAME COMMAND...: the instructions of one run into $work/NAME, and
  # the conditional branches that valgrind's model of a predictor gets wrong
  # into $work/NAME.missed
  count() {
    local name=$1
    shift
    valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --cachegrind-out-file=/dev/null \
      --log-file="$work/$name.log" "$@" > /dev/null
    grep 'I *refs' "$work/$name.log" | awk '{ gsub(",", "", $NF); print $NF }' > "$work/$name"
    grep 'Mispredicts' "$work/$name.log" | awk '{ v = $(NF - 4); gsub("[(,]", "", v); print v }' \
      > "$work/$name.missed"
  }
  running=0
  for level in $levels; do
    sample=$corpus/sample.bin.$level.lzma
    for what in none library own; do
      count "mem.$what.$level" "$engines" --once "$what" "$sample" &
      running=$((running + 1))
      if [ "$what" != none ]; then
        count "proc.$what.$level" "$(vizi_on "$what")" -dc "$sample" &
        running=$((running + 1))
      fi
      if ((running >= jobs)); then
        wait -n
        running=$((running - 1))
      fi
    done
  done
  wait
  printf '%-20s %14s %14s %8s %14s %14s %8s\n' file engine_lib engine_own own/lib \
    vizi_lib vizi_own own/lib
  for level in $levels; do
    none=$(cat "$work/mem.none.$level")
    el=$(($(cat "$work/mem.library.$level") - none))
    eo=$(($(cat "$work/mem.own.$level") - none))
    pl=$(cat "$work/proc.library.$level")
    po=$(cat "$work/proc.own.$level")
    printf '%-20s %14d %14d %8.3f %14d %14d %8.3f\n' "sample.bin.$level.lzma" "$el" "$eo" \
      "$(awk -v a="$eo" -v b="$el" 'BEGIN { print a / b }')" "$pl" "$po" \
      "$(awk -v a="$po" -v b="$pl" 'BEGIN { print a / b }')"
  done
  echo
  echo "   conditional branches mispredicted (valgrind's model), engine in memory"
  printf '%-20s %14s %14s %8s\n' file engine_lib engine_own own/lib
  for level in $levels; do
    none=$(cat "$work/mem.none.$level.missed")
    ml=$(($(cat "$work/mem.library.$level.missed") - none))
    mo=$(($(cat "$work/mem.own.$level.missed") - none))
    printf '%-20s %14d %14d %8.3f\n' "sample.bin.$level.lzma" "$ml" "$mo" \
      "$(awk -v a="$mo" -v b="$ml" 'BEGIN { print a / b }')"
  done
} | tee "$out"
