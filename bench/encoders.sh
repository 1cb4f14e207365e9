#!/bin/sh
# The own LZMA1 encoder against the library's (bench_encoders, one process
# over a whole file in memory), in four groups:
#   levels   every level, each part of the corpus and the total: size, wall
#            time (rounds in rotating order, medians), CPU time and peak
#            memory (bench_runner) of the library, of the parsers and coder
#            alone (own) and of the program's own encoder (vizi); every own
#            output is decoded by the library and compared with its input
#   count    instructions at every level (cachegrind) on a 2 MiB mix, 512 KiB
#            of each part
#   threads  the program's own encoder (vizi) with 1, 2, 4 and 8 threads on
#            one 256 MiB input (large.bin four times) at the default level
#   growth   the library and the program's own encoder (one thread) at the
#            default level on the first 1, 4, 16, 64 and 256 MiB of that input
#   blocks   the program's own encoder (one thread) at the default level on
#            that input with blocks of 2, 4, 8 and 16 windows (not in the
#            default run: the block size the program uses is four)
# Usage: bench/encoders.sh [GROUP...] (default: the first four; about 45 minutes).
# Settings:
#   BENCH_LEVELS   levels of the levels and count groups [1 2 3 4 5 6 7 8 9]
#   BENCH_REPS     rounds of each levels case [3]
#   BENCH_LEVEL    the level of the threads and growth groups [7]
#   BENCH_THREADS  thread counts of the threads group [1 2 4 8]
#   BENCH_SIZES    MiB of the growth group [1 4 16 64 256]
#   BENCH_WINDOWS  windows per block of the blocks group [2 4 8 16]
#   BENCH_BUILD    the build directory [build-bench]; BENCH_NO_BUILD: as it is
# Tables go to standard output and bench/out/encoders.txt, the raw runs to
# bench/out/encoders-runs.txt.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
levels=${BENCH_LEVELS:-1 2 3 4 5 6 7 8 9}
reps=${BENCH_REPS:-3}
level=${BENCH_LEVEL:-7}
threads=${BENCH_THREADS:-1 2 4 8}
sizes=${BENCH_SIZES:-1 4 16 64 256}
windows=${BENCH_WINDOWS:-2 4 8 16}
groups=${*:-levels count threads growth}
MiB=1048576

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIZI_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 --target bench_encoders bench_runner bench_corpus -- --no-print-directory >/dev/null
fi
tools=$build/bench
sh "$here/make_corpus.sh" "$tools" >&2
corpus=$here/out/corpus
work=$here/out/encoders
mkdir -p "$work"
runs=$here/out/encoders-runs.txt
table=$here/out/encoders.txt
: > "$runs"
: > "$table"
say() { printf '%s\n' "$*" | tee -a "$table"; }

# The parts of large.bin, as make_corpus.sh put them together.
cut_part() { # cut_part NAME FIRST_MIB MIB
  [ -f "$work/$1" ] || tail -c +$(($2 * MiB + 1)) "$corpus/large.bin" | head -c $(($3 * MiB)) > "$work/$1"
}
cut_part include 0 24
cut_part doc 24 8
cut_part libs 32 24
cut_part noise 56 8
parts="include doc libs noise"

# run ENGINE LEVEL IN OUT [THREADS]: one timed run; prints the runner's line
# "wall maxrss_kib user sys status".
run() {
  "$tools/bench_runner" -e - -- "$tools/bench_encoders" encode "$@"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { # field ENGINE LEVEL PART COLUMN: the median of one column over the rounds
  awk -v e="$1" -v l="$2" -v p="$3" -v c="$4" '$1 == e && $2 == l && $3 == p { print $(c + 4) }' "$runs" | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

group_levels() {
  say "## Levels: medians of $reps paired rounds; own and vizi against the library"
  say ""
  say "own: the parsers and the coder alone, one block at a time, items coded as they come;"
  say "vizi: the program's own encoder (its blocks and buffers). Sizes are the same for both."
  say ""
  say "| level | part | library bytes | size own/lib | wall lib s | wall own/lib | wall vizi/lib | cpu own/lib | peak lib MiB | peak own/lib | peak vizi/lib |"
  say "|---|---|---|---|---|---|---|---|---|---|---|"
  for l in $levels; do
    round=1
    while [ "$round" -le "$reps" ]; do
      for p in $parts; do
        order="library own vizi"
        [ $((round % 3)) -eq 2 ] && order="own vizi library"
        [ $((round % 3)) -eq 0 ] && order="vizi library own"
        for e in $order; do
          line=$(run "$e" "$l" "$work/$p" "$work/$p.$l.$e")
          echo "$e $l $p $round $line" >> "$runs"
        done
      done
      round=$((round + 1))
    done
    tl=0; to=0; wl=0; wo=0; wv=0; cl=0; co=0; ml=0; mo=0; mv=0
    for p in $parts; do
      for e in own vizi; do
        "$tools/bench_encoders" check "$work/$p" "$work/$p.$l.$e" || { echo "$e output at -$l of $p is wrong" >&2; exit 1; }
      done
      sl=$(stat -c %s "$work/$p.$l.library"); so=$(stat -c %s "$work/$p.$l.own")
      a=$(field library "$l" "$p" 1); b=$(field own "$l" "$p" 1); v=$(field vizi "$l" "$p" 1)
      ca=$(awk -v u="$(field library "$l" "$p" 3)" -v s="$(field library "$l" "$p" 4)" 'BEGIN { print u + s }')
      cb=$(awk -v u="$(field own "$l" "$p" 3)" -v s="$(field own "$l" "$p" 4)" 'BEGIN { print u + s }')
      ma=$(field library "$l" "$p" 2); mb=$(field own "$l" "$p" 2); mc=$(field vizi "$l" "$p" 2)
      say "| -$l | $p | $sl | $(ratio "$so" "$sl") | $a | $(ratio "$b" "$a") | $(ratio "$v" "$a") | $(ratio "$cb" "$ca") | $((ma / 1024)) | $(ratio "$mb" "$ma") | $(ratio "$mc" "$ma") |"
      tl=$((tl + sl)); to=$((to + so))
      wl=$(awk -v x="$wl" -v y="$a" 'BEGIN { print x + y }'); wo=$(awk -v x="$wo" -v y="$b" 'BEGIN { print x + y }')
      wv=$(awk -v x="$wv" -v y="$v" 'BEGIN { print x + y }')
      cl=$(awk -v x="$cl" -v y="$ca" 'BEGIN { print x + y }'); co=$(awk -v x="$co" -v y="$cb" 'BEGIN { print x + y }')
      [ "$ma" -gt "$ml" ] && ml=$ma; [ "$mb" -gt "$mo" ] && mo=$mb; [ "$mc" -gt "$mv" ] && mv=$mc
    done
    say "| -$l | **total** | $tl | **$(ratio "$to" "$tl")** | $wl | **$(ratio "$wo" "$wl")** | $(ratio "$wv" "$wl") | $(ratio "$co" "$cl") | $((ml / 1024)) | $(ratio "$mo" "$ml") | $(ratio "$mv" "$ml") |"
  done
  say ""
}

group_count() {
  mix=$work/mix-2MiB
  [ -f "$mix" ] || for p in $parts; do head -c $((MiB / 2)) "$work/$p"; done > "$mix"
  say "## Instructions (cachegrind --cache-sim=no) on 2 MiB, 512 KiB of each part"
  say ""
  say "| level | library | own | own / library |"
  say "|---|---|---|---|"
  for l in $levels; do
    for e in library own; do
      valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
        "$tools/bench_encoders" encode "$e" "$l" "$mix" "$work/mix.$l.$e" 2> "$work/cg.$e" >/dev/null
      sed -n 's/.*I *refs: *//p' "$work/cg.$e" | tr -d , > "$work/cg.$e.n"
    done
    a=$(cat "$work/cg.library.n"); b=$(cat "$work/cg.own.n")
    say "| -$l | $a | $b | $(ratio "$b" "$a") |"
  done
  say ""
}

big_input() {
  big=$work/big-256MiB
  [ -f "$big" ] || for i in 1 2 3 4; do cat "$corpus/large.bin"; done > "$big"
}

group_threads() {
  big_input
  say "## Threads: the program's own encoder at -$level on 256 MiB (large.bin four times)"
  say ""
  say "| threads | wall s | speed-up | cpu s | peak MiB | bytes |"
  say "|---|---|---|---|---|---|"
  one=
  for t in $threads; do
    line=$(run vizi "$level" "$big" "$work/big.t$t" "$t")
    echo "threads $t $line" >> "$runs"
    set -- $line
    [ -z "$one" ] && one=$1
    "$tools/bench_encoders" check "$big" "$work/big.t$t" || { echo "own output with $t threads is wrong" >&2; exit 1; }
    say "| $t | $1 | $(ratio "$one" "$1") | $(awk -v u="$3" -v s="$4" 'BEGIN { print u + s }') | $(($2 / 1024)) | $(stat -c %s "$work/big.t$t") |"
    rm -f "$work/big.t$t"
  done
  say ""
}

group_growth() {
  big_input
  say "## Growth at -$level: the first N MiB of the 256 MiB input, one thread"
  say ""
  say "| MiB | library s | vizi s | vizi / library | library MB/s | vizi MB/s | size vizi / library |"
  say "|---|---|---|---|---|---|---|"
  for m in $sizes; do
    head -c $((m * MiB)) "$big" > "$work/grow"
    a=$(run library "$level" "$work/grow" "$work/grow.library" | cut -d' ' -f1)
    b=$(run vizi "$level" "$work/grow" "$work/grow.own" | cut -d' ' -f1)
    echo "growth $m $a $b" >> "$runs"
    say "| $m | $a | $b | $(ratio "$b" "$a") | $(ratio $((m * MiB)) "$a" | awk '{ printf "%.2f", $1 / 1e6 }') | $(ratio $((m * MiB)) "$b" | awk '{ printf "%.2f", $1 / 1e6 }') | $(ratio "$(stat -c %s "$work/grow.own")" "$(stat -c %s "$work/grow.library")") |"
  done
  rm -f "$work/grow" "$work/grow.library" "$work/grow.own"
  say ""
}

group_blocks() {
  big_input
  say "## Block sizes: the program's own encoder at -$level on 256 MiB, one thread"
  say ""
  say "| windows per block | wall s | cpu s | peak MiB | bytes | size / four windows' |"
  say "|---|---|---|---|---|---|"
  four=
  for k in $windows; do
    line=$(BENCH_BLOCK_WINDOWS=$k run vizi "$level" "$big" "$work/big.b$k")
    echo "blocks $k $line" >> "$runs"
    set -- $line
    "$tools/bench_encoders" check "$big" "$work/big.b$k" || { echo "own output with blocks of $k windows is wrong" >&2; exit 1; }
    bytes=$(stat -c %s "$work/big.b$k")
    [ "$k" = 4 ] && four=$bytes
    say "| $k | $1 | $(awk -v u="$3" -v s="$4" 'BEGIN { print u + s }') | $(($2 / 1024)) | $bytes | ${four:+$(ratio "$bytes" "$four")} |"
    rm -f "$work/big.b$k"
  done
  say ""
}

for g in $groups; do
  case $g in
  levels) group_levels ;;
  count) group_count ;;
  threads) group_threads ;;
  growth) group_growth ;;
  blocks) group_blocks ;;
  *) echo "encoders.sh: no group $g" >&2; exit 2 ;;
  esac
done
