#!/usr/bin/env bash
# What replacing many small text files costs on the disk: 1000 files of 1 to
# 16 KiB of text (cut at seeded offsets from a tar of /usr/include), compressed
# at -7 by each given program with the inputs removed (-T 1 and -T 0) and kept
# (-k -T 1), beside the reference codec loop (bench_reference encode-many 7)
# over the same files. Every run starts from a fresh copy, flushed with sync;
# the runs of one repetition go in an order that rotates. Prints for each
# program and case the median wall time per file, and the median over the
# repetitions of its CPU time (user + system) over the reference's in the same
# repetition. Needs the tools of `make bench` (build-bench).
#
#   bench/flush_cost.sh PROGRAM...   (REPS runs of each [7]; WORK the directory
#                                     on the disk to measure [bench/out]; CASES
#                                     the options of each case, separated by
#                                     commas ["-T 1,-T 0,-k -T 1"])
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tools=${BENCH_BUILD:-$root/build-bench}/bench
runner=$tools/bench_runner
ref=$tools/bench_reference
reps=${REPS:-7}
[ -x "$runner" ] && [ -x "$ref" ] && [ -x "$tools/bench_corpus" ] ||
  { echo "build the bench tools first (make bench, or BENCH_BUILD)" >&2; exit 1; }
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 1; }
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done

# The files are made beside the shared corpus, not in it: bench/out/corpus
# may be a link to a corpus that other trees read.
text=$root/bench/out/text-small
if [ ! -d "$text" ]; then
  mkdir -p "$root/bench/out"
  { tar -C / --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
      --ignore-failed-read -cf - usr/include 2>/dev/null || true; } |
    head -c $((24 << 20)) > "$root/bench/out/text.bin"
  rm -rf "$text.tmp" && mkdir "$text.tmp"
  "$tools/bench_corpus" files "$text.tmp" "$root/bench/out/text.bin" 1000 1024 16384 11
  mv "$text.tmp" "$text"
fi
mapfile -t files < <(cd "$text" && ls)
count=${#files[@]}
work=$(mktemp -d "${WORK:-$root/bench/out}/flush.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
: > "$results"
echo "$count files of text in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')), $reps runs" >&2

run() { # run REP ID PROGRAM ARG...: one timed run in a fresh copy
  local rep=$1 id=$2 line wall user sys status
  shift 2
  rm -rf "$work/w" && cp -r "$text" "$work/w" && sync
  line=$("$runner" -e "$work/stderr" -C "$work/w" -- "$@")
  read -r wall _ user sys status <<<"$line"
  [ "$status" = 0 ] || { cat "$work/stderr" >&2; echo "$id: exit status $status" >&2; exit 1; }
  echo "$id $rep $wall $user $sys" >> "$results"
}

IFS=, read -ra cases <<<"${CASES:--T 1,-T 0,-k -T 1}"
for rep in $(seq "$reps"); do
  steps=("ref")
  for p in "${!programs[@]}"; do
    for c in "${!cases[@]}"; do steps+=("$p:$c"); done
  done
  for ((i = 0; i < ${#steps[@]}; i++)); do
    step=${steps[(i + rep) % ${#steps[@]}]}
    if [ "$step" = ref ]; then
      run "$rep" ref "$ref" encode-many 7 "${files[@]}"
    else
      p=${step%:*} c=${step#*:}
      # shellcheck disable=SC2086
      run "$rep" "$step" "${programs[$p]}" -7 ${cases[$c]} "${files[@]}"
    fi
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { awk -v id="$1" '$1 == id { print $3 }' "$results" | median; }
cpu_ratio() {
  awk -v id="$1" '$1 == id { a[$2] = $4 + $5 } $1 == "ref" { b[$2] = $4 + $5 }
    END { for (k in a) if (k in b) print a[k] / b[k] }' "$results" | median
}
printf '%-44s %-8s %10s %10s\n' program case "ms/file" "CPU/ref"
printf '%-44s %-8s %10.3f %10s\n' reference "-7" "$(awk -v m="$(wall_of ref)" -v n="$count" 'BEGIN { print m * 1000 / n }')" 1
for p in "${!programs[@]}"; do
  for c in "${!cases[@]}"; do
    printf '%-44s %-8s %10.3f %10.3f\n' "${programs[$p]}" "${cases[$c]}" \
      "$(awk -v m="$(wall_of "$p:$c")" -v n="$count" 'BEGIN { print m * 1000 / n }')" \
      "$(cpu_ratio "$p:$c")"
  done
done
