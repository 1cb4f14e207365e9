#!/bin/sh
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs them: decode_fuzzer (any
# bytes as a .lzma file), round_trip_fuzzer (random data and settings,
# compressed and decompressed again), engine_diff_fuzzer (the own LZMA1
# decoder against the library's on any bytes as a .lzma file) and
# encoder_diff_fuzzer (the own encoder on random data and settings, its stream
# decoded by both decoders, the same bytes on 1 to 4 threads).
#
#   scripts/fuzz.sh          fuzz one target until stopped (FUZZER=decode,
#                            round_trip, engine_diff or encoder_diff, default decode; FUZZ_SECONDS=N stops
#                            after N seconds); the corpus grows in
#                            fuzz/corpus-run-TARGET (not committed), starting
#                            from the target's seeds
#   scripts/fuzz.sh --ci     for each target: replay its seeds, then fuzz a
#                            fresh copy of them for FUZZ_SECONDS (default 60
#                            each); any crash, leak, timeout, running out of
#                            memory or sanitizer report fails the run
#
# Seeds: fuzz/seeds (decode, engine_diff), fuzz/seeds-round-trip (round_trip)
# and fuzz/seeds-encoder (encoder_diff). The own encoder's gate, its fuzzer on
# many processes plain and sanitized with the executions summed, is
# scripts/fuzz-gate.sh.
# FUZZ_JOBS=N runs N fuzzing processes side by side (libFuzzer's -fork);
# FUZZ_BUILD=DIR builds somewhere other than build-fuzz; VIZI_WERROR=ON makes
# compiler warnings errors.
# Inputs that fail are written to build-fuzz/artifacts/; rerun one with
#   build-fuzz/fuzz/decode_fuzzer build-fuzz/artifacts/<file>
set -eu
cd "$(dirname "$0")/.."

ci=false
case "${1:-}" in
--ci) ci=true ;;
"") ;;
*)
  echo "usage: $0 [--ci]" >&2
  exit 2
  ;;
esac

scripts/install-deps fuzz

build=${FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIZI_FUZZ=ON -DVIZI_TESTS=OFF -DVIZI_WERROR="${VIZI_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target decode_fuzzer round_trip_fuzzer engine_diff_fuzzer encoder_diff_fuzzer vizi

if [ ! -d fuzz/seeds ]; then
  fuzz/make_seeds.sh "$build/vizi" fuzz/seeds
fi

seeds_of() {
  case $1 in
  decode | engine_diff) echo fuzz/seeds ;;
  round_trip) echo fuzz/seeds-round-trip ;;
  encoder_diff) echo fuzz/seeds-encoder ;;
  *)
    echo "unknown fuzzer: $1 (decode, round_trip, engine_diff or encoder_diff)" >&2
    exit 2
    ;;
  esac
}

artifacts=$(pwd)/$build/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

jobs=${FUZZ_JOBS:-1}
fork=""
if [ "$jobs" -gt 1 ]; then
  fork="-fork=$jobs"
fi
# -timeout: one input may take at most 10 s; -rss_limit_mb: the process may
# not grow past 2 GiB; -max_len leaves room above the largest seed.
flags="-timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix=$artifacts/"

if $ci; then
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  for target in decode round_trip engine_diff encoder_diff; do
    fuzzer=$build/fuzz/${target}_fuzzer
    seeds=$(seeds_of $target)
    echo "$target: replaying $(find "$seeds" -type f | wc -l) seeds"
    # Files given by name are run once each; the run fails at the first crash.
    # shellcheck disable=SC2086
    "$fuzzer" $flags "$seeds"/*
    rm -rf "${corpus:?}"/*
    cp "$seeds"/* "$corpus"/
    echo "$target: fuzzing for ${FUZZ_SECONDS:-60} seconds"
    # shellcheck disable=SC2086
    "$fuzzer" $flags $fork -max_total_time="${FUZZ_SECONDS:-60}" "$corpus"
  done
  echo "fuzzers: no failure"
else
  target=${FUZZER:-decode}
  seeds=$(seeds_of "$target")
  corpus=fuzz/corpus-run-$target
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  limit=""
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    limit="-max_total_time=$FUZZ_SECONDS"
  fi
  # shellcheck disable=SC2086
  exec "$build/fuzz/${target}_fuzzer" $flags $fork $limit "$corpus"
fi
