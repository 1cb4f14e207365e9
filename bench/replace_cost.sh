#!/usr/bin/env bash
# What replacing inputs costs per small file: compresses the benchmark's 1000
# small files with each given program, with -k and without (then every output
# is renamed into place, its directory flushed and its input removed), on
# /dev/shm and on the disk under bench/out, in interleaved runs, and prints the
# median time per file of each. Needs the corpus and the runner of `make bench`.
#
#   bench/replace_cost.sh PROGRAM...   (REPS runs of each case [5]; PLACES ["shm disk"])
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runner=${BENCH_BUILD:-$root/build-bench}/bench/bench_runner
corpus=$root/bench/out/corpus/small
reps=${REPS:-5}
[ -x "$runner" ] && [ -d "$corpus" ] || { echo "run make bench first" >&2; exit 1; }
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 1; }
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
set -- "${programs[@]}"
mapfile -t files < <(cd "$corpus" && ls)
count=${#files[@]}

shm=$(mktemp -d /dev/shm/vizi-replace.XXXXXX)
disk=$(mktemp -d "$root/bench/out/replace.XXXXXX")
trap 'rm -rf "$shm" "$disk"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for place in ${PLACES:-shm disk}; do
  if [ $place = shm ]; then base=$shm; else base=$disk; fi
  for keep in -k ""; do
    declare -A times=()
    for rep in $(seq "$reps"); do
      for i in $(seq 0 $(($# - 1))); do
        # Rotate the order, so that no program always runs first.
        program=${@:$(( (i + rep) % $# + 1 )):1}
        rm -rf "$base/w" && cp -r "$corpus" "$base/w" && sync
        read -r wall _ _ _ status < <("$runner" -C "$base/w" -- "$program" $keep "${files[@]}")
        [ "$status" = 0 ] || { echo "$program $keep: exit status $status" >&2; exit 1; }
        times[$program]+="$wall "
      done
    done
    for program in "$@"; do
      m=$(tr ' ' '\n' <<<"${times[$program]}" | grep . | median)
      printf '%-5s %-3s %-40s median %7.3f s  %6.3f ms/file\n' "$place" "${keep:-  }" \
        "$program" "$m" "$(awk -v m="$m" -v n="$count" 'BEGIN { print m * 1000 / n }')"
    done
    unset times
  done
done
