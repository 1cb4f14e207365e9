#!/bin/sh
# The own encoder's fuzzing gate: encoder_diff_fuzzer (random data and every
# encoder setting, read in pieces of every size, the stream decoded by both
# decoders, several threads against one) run by many processes at once in two
# builds, one plain (libFuzzer's coverage alone, for throughput) and one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then one line per build:
#
#   plain: 51234567 executions, 0 failures
#   sanitized: 5123456 executions, 0 failures
#
#   thread: 12345 executions, 0 failures
#
# (the last: every input of both corpora run once more, on several threads
# each, by a build under ThreadSanitizer) and status 0 only when no process failed (a crash, an encoder difference, a
# sanitizer report, a leak, a timeout, running out of memory) and every number
# of executions asked for was reached.
#
#   FUZZ_GATE_PLAIN=N        processes on the plain build (default 3; 0: none)
#   FUZZ_GATE_SANITIZED=N    processes on the sanitized build (default 1)
#   FUZZ_GATE_MINUTES=M      how long each process runs (default 60)
#   FUZZ_GATE_THREADS=N      the threads of the ThreadSanitizer replay
#                            (2 to 4, default 2; 0: no replay)
#   FUZZ_GATE_PLAIN_EXECUTIONS=X, FUZZ_GATE_SANITIZED_EXECUTIONS=Y
#                            stop a build's processes once together they ran
#                            this many (each runs its share), and fail the
#                            gate if they ran fewer; unset: no such bound
#   FUZZ_GATE_BUILD=PREFIX   the builds' directories PREFIX-plain and
#                            PREFIX-sanitized (default build-fuzz-gate)
#   JOBS=N                   parallel compile jobs (default 3)
#   VIZI_WERROR=ON           compiler warnings are errors
#
# e.g.  FUZZ_GATE_PLAIN=12 FUZZ_GATE_SANITIZED=3 FUZZ_GATE_MINUTES=240 \
#         FUZZ_GATE_PLAIN_EXECUTIONS=50000000 \
#         FUZZ_GATE_SANITIZED_EXECUTIONS=5000000 scripts/fuzz-gate.sh
#
# The builds are build-fuzz-gate-plain, build-fuzz-gate-sanitized and
# build-fuzz-gate-thread; the first two keep their corpus (corpus/, which its processes share and which grows from
# fuzz/seeds-encoder over runs), the processes' logs (logs/, of the last run)
# and the inputs that failed (artifacts/). Rerun one with
#   build-fuzz-gate-sanitized/fuzz/encoder_diff_fuzzer FILE
# Both builds leave the libraries' comparisons untraced (VIZI_FUZZ_TRACE_CMP,
# see fuzz/CMakeLists.txt).
set -eu
cd "$(dirname "$0")/.."

plain=${FUZZ_GATE_PLAIN:-3}
sanitized=${FUZZ_GATE_SANITIZED:-1}
minutes=${FUZZ_GATE_MINUTES:-60}
threads=${FUZZ_GATE_THREADS:-2}
prefix=${FUZZ_GATE_BUILD:-build-fuzz-gate}
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (s < 1) s = 1; print s }')

scripts/install-deps fuzz >/dev/null

# build NAME SANITIZERS: configures and builds the fuzzer in build-fuzz-gate-NAME.
build() {
  CC=clang CXX=clang++ cmake -S . -B "$prefix-$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIZI_FUZZ=ON -DVIZI_FUZZ_SANITIZERS="$2" -DVIZI_FUZZ_TRACE_CMP=OFF -DVIZI_TESTS=OFF \
    -DVIZI_WERROR="${VIZI_WERROR:-OFF}" >/dev/null
  cmake --build "$prefix-$1" -j "${JOBS:-3}" --target encoder_diff_fuzzer >/dev/null
}

# start NAME PROCESSES EXECUTIONS: starts the processes of one build in the
# background, their pids in $pids.
pids=""
start() {
  dir=$prefix-$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -rf "$dir/logs"
  mkdir -p "$dir/logs"
  cp -n fuzz/seeds-encoder/* "$dir/corpus/" 2>/dev/null || true
  runs=""
  if [ -n "$3" ]; then
    runs="-runs=$(( ($3 + $2 - 1) / $2 ))"
  fi
  i=1
  while [ "$i" -le "$2" ]; do
    # -timeout: one input may take at most 10 s; -rss_limit_mb: a process
    # may not grow past 2 GiB; -max_len: inputs of up to 4 KiB, which the
    # fuzzer repeats up to four times (many blocks of a small window).
    # shellcheck disable=SC2086
    "$dir/fuzz/encoder_diff_fuzzer" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -max_total_time="$seconds" $runs \
      -artifact_prefix="$(pwd)/$dir/artifacts/" "$dir/corpus" >"$dir/logs/$i.log" 2>&1 &
    pids="$pids $!"
    echo "$!" >"$dir/logs/$i.pid"
    i=$((i + 1))
  done
}

# report NAME PROCESSES EXECUTIONS: the line of one build; status 1 when it
# failed or fell short.
report() {
  dir=$prefix-$1
  total=0
  failures=0
  i=1
  while [ "$i" -le "$2" ]; do
    log=$dir/logs/$i.log
    status=$(cat "$dir/logs/$i.status" 2>/dev/null || echo 1)
    count=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
    total=$((total + ${count:-0}))
    # A process that ended otherwise than by its time or its runs, or whose
    # log holds a report, failed (a sanitizer's report ends the process, but
    # the log is looked at too, should one not).
    if [ "$status" -ne 0 ] || [ -z "$count" ] ||
      grep -q -E '^==[0-9]+==ERROR|runtime error:|^SUMMARY: |^WARNING: ThreadSanitizer|libFuzzer: (deadly signal|timeout|out-of-memory|fuzz target exited)' "$log"; then
      failures=$((failures + 1))
      echo "$1: process $i failed (status $status), see $log" >&2
    fi
    i=$((i + 1))
  done
  echo "$1: $total executions, $failures failures"
  [ "$failures" -eq 0 ] || return 1
  if [ -n "$3" ] && [ "$total" -lt "$3" ]; then
    echo "$1: short of the $3 executions asked for" >&2
    return 1
  fi
}

[ "$plain" -eq 0 ] || build plain none
[ "$sanitized" -eq 0 ] || build sanitized address,undefined
[ "$threads" -eq 0 ] || build thread thread

# The plain processes keep freed memory rather than handing it back to the
# system at once: each run sets up tables of the window's size, and taking
# them anew from the kernel every time costs a fifth of a run.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=268435456}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# shellcheck disable=SC2317 # called by the trap
stop() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop INT TERM
[ "$plain" -eq 0 ] || start plain "$plain" "${FUZZ_GATE_PLAIN_EXECUTIONS:-}"
[ "$sanitized" -eq 0 ] || start sanitized "$sanitized" "${FUZZ_GATE_SANITIZED_EXECUTIONS:-}"
echo "fuzzing: $plain plain and $sanitized sanitized processes for up to $minutes minutes"

# Each process's status, kept beside its log.
for name in plain sanitized; do
  if [ "$name" = plain ]; then count=$plain; else count=$sanitized; fi
  [ "$count" -ne 0 ] || continue
  for pidfile in "$prefix-$name"/logs/*.pid; do
    [ -f "$pidfile" ] || continue
    status=0
    wait "$(cat "$pidfile")" || status=$?
    echo "$status" >"${pidfile%.pid}.status"
  done
done

# The replay: both corpora (and the seeds) through one process of the
# ThreadSanitizer build, every input on $threads threads. New inputs it
# would keep go to a directory of its own.
if [ "$threads" -ne 0 ]; then
  dir=$prefix-thread
  rm -rf "$dir/logs" "$dir/new"
  mkdir -p "$dir/logs" "$dir/new" "$dir/artifacts"
  corpora=""
  for name in plain sanitized; do
    if [ -d "$prefix-$name/corpus" ]; then corpora="$corpora $prefix-$name/corpus"; fi
  done
  echo "replaying the corpora on $threads threads under ThreadSanitizer"
  status=0
  # shellcheck disable=SC2086
  VIZI_FUZZ_THREADS=$threads TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1}" \
    "$dir/fuzz/encoder_diff_fuzzer" -runs=0 -timeout=60 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$(pwd)/$dir/artifacts/" "$dir/new" \
    $corpora fuzz/seeds-encoder >"$dir/logs/1.log" 2>&1 || status=$?
  echo "$status" >"$dir/logs/1.status"
fi

result=0
[ "$plain" -eq 0 ] || report plain "$plain" "${FUZZ_GATE_PLAIN_EXECUTIONS:-}" || result=1
[ "$sanitized" -eq 0 ] || report sanitized "$sanitized" "${FUZZ_GATE_SANITIZED_EXECUTIONS:-}" || result=1
[ "$threads" -eq 0 ] || report thread 1 "" || result=1
exit $result
