#!/usr/bin/env bash
# The decoder case of `make bench`, apart from the program's cases: vizi's own
# LZMA1 decoder against liblzma's raw decoder on the corpus compressed at -1,
# -7 and -9 (lc 3, lp 0, pb 2), both in one process over the same in-memory
# stream (bench_engines, bench/engines.cpp). liblzma stays the decoder for
# lc + lp up to 4; this measures what the own decoder would cost there.
#
# Settings from the environment (defaults in brackets):
#   BENCH_ENGINE_REPS  decodings of each file by each decoder [5]; the median counts
#   BENCH_LEVELS       levels of the corpus files ["1 7 9"]
#   BENCH_BUILD        the build directory [build-bench]
#   BENCH_NO_BUILD     when set, use the build directory as it is
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
reps=${BENCH_ENGINE_REPS:-5}
levels=${BENCH_LEVELS:-1 7 9}

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  echo "building in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIZI_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target bench_engines bench_reference bench_corpus >/dev/null
fi
"$root/bench/make_corpus.sh" "$build/bench"
corpus=$root/bench/out/corpus

files=()
for level in $levels; do
  files+=("$corpus/large.bin.$level.lzma")
done
echo "own decoder against liblzma's, $reps decodings each, in memory" >&2
"$build/bench/bench_engines" "$reps" "${files[@]}" | tee "$root/bench/out/engines.txt"
