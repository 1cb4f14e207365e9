#!/usr/bin/env bash
# The benchmark (`make bench`): builds a release vizi and the bench tools, makes
# the corpus, times every case against the reference codec loop, checks that
# every output decodes back to its input, and prints the table. See README.md.
#
# Settings from the environment (defaults in brackets):
#   BENCH_REPS        runs of each large case [3]; the median counts
#   BENCH_SMALL_REPS  runs of each small-file case on /dev/shm [5]
#   BENCH_DISK_REPS   runs of each small-file case on the disk [3]
#   BENCH_MANY_REPS   runs of each many-files case [3]
#   BENCH_LEVELS      levels of the large cases ["1 7 9"]
#   BENCH_ONLY        groups to run ["compress decompress small many verify"]
#   BENCH_VERIFY_REPS paired runs of each verification case [5]
#   BENCH_PLACES      where the small files go ["shm disk"]
#   BENCH_COUNT_JOBS  counted (callgrind) runs at once [6]
#   BENCH_VIZI        the program to measure [the one built here]
#   BENCH_BUILD       the build directory [build-bench]
#   BENCH_NO_BUILD    when set, use the build directory as it is
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
reps=${BENCH_REPS:-3}
small_reps=${BENCH_SMALL_REPS:-5}
disk_reps=${BENCH_DISK_REPS:-3}
many_reps=${BENCH_MANY_REPS:-3}
levels=${BENCH_LEVELS:-1 7 9}
only=${BENCH_ONLY:-compress decompress small many verify}
verify_reps=${BENCH_VERIFY_REPS:-5}
places=${BENCH_PLACES:-shm disk}
started=$SECONDS

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  echo "building in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIZI_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vizi bench_reference bench_runner bench_corpus \
    >/dev/null
fi
vizi=${BENCH_VIZI:-$build/vizi}
runner=$build/bench/bench_runner
ref=$build/bench/bench_reference

"$root/bench/make_corpus.sh" "$build/bench"
corpus=$root/bench/out/corpus

shm=$(mktemp -d /dev/shm/vizi-bench.XXXXXX)
disk=$(mktemp -d "$root/bench/out/work.XXXXXX")
trap 'rm -rf "$shm" "$disk"' EXIT
results=$shm/results
: > "$results"

want() { [[ " $only " == *" $1 "* ]]; }
fail() { echo "bench: $*" >&2; exit 1; }
size_of() { stat -c %s "$1"; }

# timed ID RUNNER-ARGUMENTS...: one run, recorded as "ID REP wall maxrss user sys",
# REP being the repetition (the caller's $rep) that pairs it with other cases.
timed() {
  local id=$1 line wall rss user sys status
  shift
  line=$("$runner" -e "$shm/stderr" "$@")
  read -r wall rss user sys status <<<"$line"
  if [ "$status" != 0 ]; then
    cat "$shm/stderr" >&2
    fail "$id: exit status $status"
  fi
  echo "$id ${rep:-0} $wall $rss $user $sys" >> "$results"
}

# in_turn REP STEP...: runs the steps (shell commands), beginning with a
# different one in each repetition, so that no case always runs first.
in_turn() {
  local rep=$1 i
  shift
  local steps=("$@")
  for ((i = 0; i < ${#steps[@]}; i++)); do eval "${steps[(i + rep) % ${#steps[@]}]}"; done
}

# Table rows, in order: label, uncompressed size (for MB/s), input and output
# sizes, the reference row that the ratio is taken against, the target, and
# what the verdict is decided on: "cpu" (user + system time) or "wall".
declare -A label raw insize outsize refof limit basis
order=()
row() { # row ID LABEL RAW IN OUT [REF_ID TARGET_RATIO [BASIS]]
  order+=("$1")
  label[$1]=$2 raw[$1]=$3 insize[$1]=$4 outsize[$1]=$5 refof[$1]=${6:-} limit[$1]=${7:-}
  basis[$1]=${8:-cpu}
}
median_of() { # median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
median() { # median ID: median wall time of the runs of ID
  awk -v id="$1" '$1 == id { print $3 }' "$results" | median_of
}
fastest() { # fastest ID: shortest wall time of the runs of ID
  awk -v id="$1" '$1 == id && (m == "" || $3 < m) { m = $3 } END { print m }' "$results"
}
peak() { # peak ID: largest maxrss (KiB) of the runs of ID
  awk -v id="$1" '$1 == id && $4 > m { m = $4 } END { print m + 0 }' "$results"
}
# paired ID REF_ID wall|cpu [ratio|difference]: the median, over the
# repetitions, of ID's time against REF_ID's time in the same repetition. The
# two ran back to back, so a slow spell of the machine touches both; the median
# of the pairs is far steadier than the ratio of two medians.
paired() {
  awk -v id="$1" -v r="$2" -v what="$3" -v how="${4:-ratio}" '
    function t() { return what == "wall" ? $3 : $5 + $6 }
    $1 == id { a[$2] = t() }
    $1 == r { b[$2] = t() }
    END { for (k in a) if (k in b) print (how == "ratio" ? a[k] / b[k] : a[k] - b[k]) }' "$results" |
    median_of
}

# Encoded outputs are decoded by the reference back to the input, and compared
# with the reference's own output when there is one made the same way.
check_encoded() { # check_encoded VIZI_OUTPUT ORIGINAL [REFERENCE_OUTPUT]
  if [ -n "${3:-}" ]; then
    cmp -s "$1" "$3" || echo "note: $1 differs from the reference's bytes" >&2
  fi
  "$ref" decode "$1" "$shm/check"
  cmp -s "$shm/check" "$2" || fail "$1 does not decode back to $2"
  rm -f "$shm/check"
}
declare -A dictionary_log2=([1]=16 [2]=20 [3]=19 [4]=20 [5]=21 [6]=22 [7]=23 [8]=24 [9]=25)

# Counted work: the user-space instructions of one run under callgrind, which
# do not depend on the machine's load, so the codec targets are decided on them
# (wall and CPU times are shown beside). Every case of the compress and
# decompress groups is counted on a 2 MiB piece of the sample (callgrind runs
# about 20 to 50 times slower); the runs go side by side, in their own
# directories.
valgrind=$(command -v valgrind || true)
count_jobs=${BENCH_COUNT_JOBS:-6}
declare -A counts
# The counted run each counted case is compared with: the reference made with
# the same settings (for a filter: end marker and the preset's whole window).
declare -A count_ref
for L in $levels; do
  count_ref[c$L.named]=c$L.ref count_ref[c$L.filter]=c$L.reff
  count_ref[d$L.named]=d$L.ref count_ref[d$L.filter]=d$L.ref count_ref[t$L.vizi]=t$L.ref
done
counted() { # counted ID DIR RUNNER-OPTIONS... -- PROGRAM ARG...
  local id=$1 dir=$2
  shift 2
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$count_jobs" ]; do wait -n || true; done
  { "$runner" -C "$dir" -e "$dir/stderr" "${options[@]}" -- "$valgrind" --tool=callgrind \
      --callgrind-out-file=/dev/null --log-file="$dir/valgrind.log" "$@" > "$dir/times" &&
    awk '/Collected :/ { print $NF }' "$dir/valgrind.log" > "$shm/count.$id"; } &
}
if [ -n "$valgrind" ] && { want compress || want decompress; }; then
  echo "counting instructions under callgrind, $count_jobs runs at once" >&2
  piece=$shm/piece
  head -c $((2 * 1048576)) "$corpus/sample.bin" > "$piece"
  for L in $levels; do
    "$ref" encode "$L" "$piece" "$piece.$L.lzma"
    for id in cr cn cf cre; do mkdir -p "$shm/count/$L.$id"; cp "$piece" "$shm/count/$L.$id/p"; done
    for id in dr dn df tr tv; do
      mkdir -p "$shm/count/$L.$id"
      cp "$piece.$L.lzma" "$shm/count/$L.$id/p.lzma"
    done
    d=$shm/count/$L
    if want compress; then
      counted c$L.ref "$d.cr" -- "$ref" encode "$L" p out.lzma
      counted c$L.named "$d.cn" -- "$vizi" "-$L" -k p
      counted c$L.filter "$d.cf" -i "$d.cf/p" -o "$d.cf/out.lzma" -- "$vizi" "-$L"
      counted c$L.reff "$d.cre" -- "$ref" encode "$L" --end-marker p out.lzma
    fi
    if want decompress; then
      counted d$L.ref "$d.dr" -- "$ref" decode p.lzma out
      counted d$L.named "$d.dn" -- "$vizi" -d -k p.lzma
      counted d$L.filter "$d.df" -i "$d.df/p.lzma" -o "$d.df/out" -- "$vizi" -d
      counted t$L.ref "$d.tr" -- "$ref" decode p.lzma -
      counted t$L.vizi "$d.tv" -- "$vizi" -t p.lzma
    fi
  done
  wait
  for f in "$shm"/count.*; do
    [ -s "$f" ] || fail "counting ${f#"$shm"/count.} failed"
    counts[${f#"$shm"/count.}]=$(cat "$f")
  done
  # The counted outputs are checked like the timed ones.
  for L in $levels; do
    d=$shm/count/$L
    if want compress; then
      # At the levels vizi writes with its own encoder the bytes differ from
      # the reference's by design: there they must decode back to the input.
      check_encoded "$d.cn/p.lzma" "$piece" "$d.cr/out.lzma"
      check_encoded "$d.cf/out.lzma" "$piece" "$d.cre/out.lzma"
    fi
    if want decompress; then
      cmp -s "$d.dn/p" "$piece" || fail "counted -$L decompressed output differs"
      cmp -s "$d.df/out" "$piece" || fail "counted -$L filter output differs"
    fi
  done
  rm -rf "$shm/count" "$shm"/count.* "$piece"*
fi

if want compress; then
  for L in $levels; do
    # Level 1 gets the whole corpus; the others, at about 1 MB/s on a slow
    # core, the 8 MiB sample of the same mix.
    if [ "$L" = 1 ]; then cp "$corpus/large.bin" "$shm/c$L"; else cp "$corpus/sample.bin" "$shm/c$L"; fi
    n=$(size_of "$shm/c$L")
    # A filter's stream ends with an end marker and uses the preset's whole
    # window; a named file has neither, and below the dictionary size a window
    # just large enough. Only in that case does the filter need its own
    # reference: otherwise the two differ by the six bytes of the marker.
    fitted=$([ "$n" -lt $((1 << ${dictionary_log2[$L]})) ] && echo 1 || true)
    echo "compress -$L: $reps runs" >&2
    steps=('timed c$L.ref -C "$shm" -- "$ref" encode "$L" "c$L" "c$L.ref.lzma"'
           'timed c$L.named -C "$shm" -- "$vizi" "-$L" -k "c$L"'
           'timed c$L.filter -i "$shm/c$L" -o "$shm/c$L.f.lzma" -- "$vizi" "-$L"')
    if [ -n "$fitted" ]; then
      steps+=('timed c$L.reff -C "$shm" -- "$ref" encode "$L" --end-marker "c$L" "c$L.reff.lzma"')
    fi
    for rep in $(seq "$reps"); do
      rm -f "$shm/c$L.lzma" "$shm/c$L.ref.lzma" "$shm/c$L.reff.lzma" "$shm/c$L.f.lzma"
      in_turn "$rep" "${steps[@]}"
    done
    check_encoded "$shm/c$L.lzma" "$shm/c$L" "$shm/c$L.ref.lzma"
    row c$L.ref "-$L compress, reference" "$n" "$n" "$(size_of "$shm/c$L.ref.lzma")"
    row c$L.named "-$L compress, named file" "$n" "$n" "$(size_of "$shm/c$L.lzma")" c$L.ref 1.02
    if [ -n "$fitted" ]; then
      check_encoded "$shm/c$L.f.lzma" "$shm/c$L" "$shm/c$L.reff.lzma"
      row c$L.reff "-$L compress, reference, end marker" "$n" "$n" "$(size_of "$shm/c$L.reff.lzma")"
      row c$L.filter "-$L compress, filter" "$n" "$n" "$(size_of "$shm/c$L.f.lzma")" c$L.reff 1.02
    else
      check_encoded "$shm/c$L.f.lzma" "$shm/c$L"
      row c$L.filter "-$L compress, filter" "$n" "$n" "$(size_of "$shm/c$L.f.lzma")" c$L.ref 1.02
    fi
    rm -f "$shm/c$L"*
  done
fi

if want decompress; then
  for L in $levels; do
    cp "$corpus/large.bin.$L.lzma" "$shm/d$L.lzma"
    echo "decompress -$L: $reps runs" >&2
    for rep in $(seq "$reps"); do
      rm -f "$shm/d$L" "$shm/d$L.ref" "$shm/d$L.f"
      in_turn "$rep" 'timed d$L.ref -C "$shm" -- "$ref" decode "d$L.lzma" "d$L.ref"' \
        'timed d$L.named -C "$shm" -- "$vizi" -d -k "d$L.lzma"' \
        'timed d$L.filter -i "$shm/d$L.lzma" -o "$shm/d$L.f" -- "$vizi" -d' \
        'timed t$L.ref -C "$shm" -- "$ref" decode "d$L.lzma" -' \
        'timed t$L.vizi -C "$shm" -- "$vizi" -t "d$L.lzma"'
    done
    for f in "$shm/d$L" "$shm/d$L.f" "$shm/d$L.ref"; do
      cmp -s "$f" "$corpus/large.bin" || fail "$f is not the corpus"
    done
    n=$(size_of "$shm/d$L.lzma")
    u=$(size_of "$corpus/large.bin")
    row d$L.ref "-$L decompress, reference" "$u" "$n" "$u"
    row d$L.named "-$L decompress, named file" "$u" "$n" "$u" d$L.ref 1.05
    row d$L.filter "-$L decompress, filter" "$u" "$n" "$u" d$L.ref 1.05
    row t$L.ref "-$L test, reference (discards)" "$u" "$n" 0
    row t$L.vizi "-$L test (-t)" "$u" "$n" 0 t$L.ref 1.05
    rm -f "$shm/d$L"*
  done
fi

small_count=$(find "$corpus/small" -type f | wc -l)
if want small; then
  mapfile -t files < <(cd "$corpus/small" && ls)
  mapfile -t packed < <(printf '%s.lzma\n' "${files[@]}")
  u=$(cat "$corpus/small"/* | wc -c)
  for place in $places; do
    if [ $place = shm ]; then base=$shm/small; else base=$disk/small; fi
    fresh() { # fresh DIR [packed]: the originals, or only vizi's compressed files
      rm -rf "$1"
      if [ "${2:-}" = packed ]; then cp -r "$base.z" "$1"; else cp -r "$corpus/small" "$1"; fi
      if [ $place = disk ]; then sync; fi
    }
    if [ $place = shm ]; then n_reps=$small_reps; else n_reps=$disk_reps; fi
    echo "$small_count small files on $place: $n_reps runs" >&2
    for rep in $(seq "$n_reps"); do
      in_turn "$rep" 'fresh "$base.r"; timed sc.$place.ref -C "$base.r" -- "$ref" encode-many 7 "${files[@]}"' \
        'fresh "$base.v"; timed sc.$place.vizi -C "$base.v" -- "$vizi" -k "${files[@]}"'
    done
    # vizi's compressed files, alone, are the input of the decompression runs.
    rm -rf "$base.z"
    mkdir "$base.z"
    (cd "$base.v" && cp -- "${packed[@]}" "$base.z/")
    z=$(cat "$base.z"/* | wc -c)
    zr=$(cd "$base.r" && cat -- "${packed[@]}" | wc -c)
    for rep in $(seq "$n_reps"); do
      in_turn "$rep" 'fresh "$base.r" packed; timed sd.$place.ref -C "$base.r" -- "$ref" decode-many "${packed[@]}"' \
        'fresh "$base.v" packed; timed sd.$place.vizi -C "$base.v" -- "$vizi" -d -k "${packed[@]}"'
    done
    for d in "$base.r" "$base.v"; do
      diff -rq -x '*.lzma' "$corpus/small" "$d" >/dev/null || fail "$d: small files differ"
      [ "$(find "$d" -name '*.dat' | wc -l)" = "$small_count" ] || fail "$d: files missing"
    done
    row sc.$place.ref "$small_count files compress, reference ($place)" "$u" "$u" "$zr"
    row sc.$place.vizi "$small_count files compress, vizi -k ($place)" "$u" "$u" "$z" sc.$place.ref
    row sd.$place.ref "$small_count files decompress, reference ($place)" "$u" "$z" "$u"
    row sd.$place.vizi "$small_count files decompress, vizi -d -k ($place)" "$u" "$z" "$u" sd.$place.ref
    rm -rf "$base".*
  done
fi

# Many files in one run: -T 1, -T 0 and xargs running one vizi per four files
# on as many cores, over the same files. Each variant works in its own copy of
# the set; its outputs must be the reference's bytes.
cores=$(nproc)
xargs=$(command -v xargs)  # the runner does not search the PATH
half_memory_kib=$(awk '/^MemTotal:/ { print int($2 / 2) }' /proc/meminfo)
many_sets=()
if want many; then
  for set in many:7 tiny:9; do
    dir=${set%:*} L=${set#*:}
    many_sets+=("$set")
    mapfile -t names < <(cd "$corpus/$dir" && ls)
    printf '%s\n' "${names[@]}" > "$shm/$dir.list"
    count=${#names[@]}
    u=$(cat "$corpus/$dir"/* | wc -c)
    for v in ref t1 t0 xargs; do rm -rf "$shm/$dir.$v"; cp -r "$corpus/$dir" "$shm/$dir.$v"; done
    echo "$count files at -$L: the reference once, then $many_reps runs" >&2
    rep=0 timed m$L.ref -C "$shm/$dir.ref" -- "$ref" encode-many "$L" "${names[@]}"
    for rep in $(seq "$many_reps"); do
      in_turn "$rep" \
        'rm -f "$shm/$dir.t1"/*.lzma; timed m$L.t1 -C "$shm/$dir.t1" -- "$vizi" "-$L" -k -T 1 "${names[@]}"' \
        'rm -f "$shm/$dir.t0"/*.lzma; timed m$L.t0 -C "$shm/$dir.t0" -- "$vizi" "-$L" -k -T 0 "${names[@]}"' \
        'rm -f "$shm/$dir.xargs"/*.lzma; timed m$L.xargs -C "$shm/$dir.xargs" -- "$xargs" -a "$shm/$dir.list" -P "$cores" -n 4 -- "$vizi" "-$L" -k'
    done
    for v in t1 t0 xargs; do
      diff -rq "$shm/$dir.ref" "$shm/$dir.$v" >/dev/null || fail "$dir, $v: outputs differ from the reference's"
    done
    z=$(cat "$shm/$dir.ref"/*.lzma | wc -c)
    row m$L.ref "$count files -$L, reference (serial)" "$u" "$u" "$z"
    row m$L.t1 "$count files -$L, -T 1" "$u" "$u" "$z"
    row m$L.xargs "$count files -$L, xargs -P $cores -n 4" "$u" "$u" "$z"
    row m$L.t0 "$count files -$L, -T 0 (against xargs)" "$u" "$u" "$z" m$L.xargs 1.0 wall
    rm -rf "$shm/$dir".*
  done
fi

# Verification: compressing with --verify against --no-verify (-k both, so
# that the input stays for the next run), in pairs whose order alternates: one
# file at each level (the whole corpus at -1, the sample at -7 and -9), then
# the many-files set with -T 0 at -7 and at -1, where every core is busy.
verify_sets=()
if want verify; then
  for L in $levels; do
    if [ "$L" = 1 ]; then cp "$corpus/large.bin" "$shm/v$L"; else cp "$corpus/sample.bin" "$shm/v$L"; fi
    n=$(size_of "$shm/v$L")
    echo "verify -$L: $verify_reps pairs" >&2
    for rep in $(seq "$verify_reps"); do
      in_turn "$rep" 'rm -f "$shm/v$L.lzma"; timed v$L.off -C "$shm" -- "$vizi" "-$L" -k --no-verify "v$L"' \
        'rm -f "$shm/v$L.lzma"; timed v$L.on -C "$shm" -- "$vizi" "-$L" -k --verify "v$L"'
    done
    check_encoded "$shm/v$L.lzma" "$shm/v$L"
    z=$(size_of "$shm/v$L.lzma")
    target=1.03
    [ "$L" = 1 ] && target=1.10
    row v$L.off "-$L compress, --no-verify" "$n" "$n" "$z"
    row v$L.on "-$L compress, --verify (against --no-verify)" "$n" "$n" "$z" v$L.off $target wall
    rm -f "$shm/v$L"*
  done
  mapfile -t names < <(cd "$corpus/many" && ls)
  u=$(cat "$corpus/many"/* | wc -c)
  for L in 7 1; do
    verify_sets+=("$L")
    for v in off on; do rm -rf "$shm/vm.$v"; cp -r "$corpus/many" "$shm/vm.$v"; done
    echo "verify, ${#names[@]} files at -$L with -T 0: $verify_reps pairs" >&2
    for rep in $(seq "$verify_reps"); do
      in_turn "$rep" \
        'rm -f "$shm/vm.off"/*.lzma; timed vm$L.off -C "$shm/vm.off" -- "$vizi" "-$L" -k -T 0 --no-verify "${names[@]}"' \
        'rm -f "$shm/vm.on"/*.lzma; timed vm$L.on -C "$shm/vm.on" -- "$vizi" "-$L" -k -T 0 --verify "${names[@]}"'
    done
    diff -rq "$shm/vm.off" "$shm/vm.on" >/dev/null || fail "many files at -$L: verified outputs differ"
    z=$(cat "$shm/vm.on"/*.lzma | wc -c)
    row vm$L.off "${#names[@]} files -$L -T 0, --no-verify" "$u" "$u" "$z"
    row vm$L.on "${#names[@]} files -$L -T 0, --verify" "$u" "$u" "$z" vm$L.off
    rm -rf "$shm"/vm.*
  done
fi

# The table.
{
  echo
  echo "vizi benchmark: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), liblzma $(pkg-config --modversion liblzma 2>/dev/null || echo '?')"
  echo "median and fastest of $reps runs (small files: $small_reps on shm, $disk_reps on disk; many files: $many_reps; verification: $verify_reps pairs); sizes in bytes; ratio = compressed / uncompressed;"
  echo "MB/s of uncompressed data at the median; RSS is the peak over the runs;"
  echo "vs_ref / cpu_vs = median over the repetitions of the per-pair ratio of wall / CPU time to the reference row;"
  echo "instr_vs = instructions counted by callgrind on a 2 MiB piece, against the reference with the same settings;"
  echo "the target is decided on the column named beside it (count: instr_vs)"
  echo
  printf '%-45s %10s %10s %6s %9s %9s %7s %8s %7s %7s %8s %s\n' case input output ratio median_s min_s \
    MB/s RSS_MiB vs_ref cpu_vs instr_vs target
  for id in "${order[@]}"; do
    m=$(median "$id")
    f=$(fastest "$id")
    r=$(peak "$id")
    vs=- cvs=- ivs=- verdict=
    cr=${count_ref[$id]:-}
    if [ -n "$cr" ] && [ -n "${counts[$id]:-}" ] && [ -n "${counts[$cr]:-}" ]; then
      ivs=$(awk -v a="${counts[$id]}" -v b="${counts[$cr]}" 'BEGIN { printf "%.4f", a / b }')
      basis[$id]=count
    fi
    if [ -n "${refof[$id]}" ]; then
      vs=$(paired "$id" "${refof[$id]}" wall | awk '{ printf "%.3f", $1 }')
      cvs=$(paired "$id" "${refof[$id]}" cpu | awk '{ printf "%.3f", $1 }')
      if [ -n "${limit[$id]}" ]; then
        case ${basis[$id]} in wall) v=$vs ;; count) v=$ivs ;; *) v=$cvs ;; esac
        verdict=$(awk -v v="$v" -v t="${limit[$id]}" -v b="${basis[$id]}" \
          'BEGIN { printf "<=%s %s (%s)", t, (v <= t ? "ok" : "MISS"), b }')
      fi
    fi
    awk -v l="${label[$id]}" -v raw="${raw[$id]}" -v i="${insize[$id]}" -v o="${outsize[$id]}" \
        -v m="$m" -v f="$f" -v r="$r" -v vs="$vs" -v cvs="$cvs" -v ivs="$ivs" -v t="$verdict" 'BEGIN {
      c = (i == raw) ? o : i
      printf "%-45s %10d %10d %6.3f %9.3f %9.3f %7.2f %8.1f %7s %7s %8s %s\n", l, i, o, c / raw, m, f,
             raw / m / 1e6, r / 1024, vs, cvs, ivs, t
    }'
  done

  if want small; then
    echo
    for phase in sc sd; do
      for place in $places; do
        # CPU time, paired like the ratios: what vizi adds to each file's work.
        awk -v p="$phase" -v place="$place" -v n="$small_count" \
            -v d="$(paired $phase.$place.vizi $phase.$place.ref cpu difference)" 'BEGIN {
          o = d * 1000 / n
          printf "per-file overhead, %-10s on %-4s: %6.3f ms%s\n", (p == "sc" ? "compress" : "decompress"),
                 place, o, (place == "shm" ? (o <= 0.5 ? "  <=0.5 ok" : "  <=0.5 MISS") : "  (flush to disk included)") }'
      done
    done
  fi

  if [ ${#many_sets[@]} -gt 0 ]; then
    echo
    echo "many files: speed-up of -T 0 over -T 1 (paired wall times) against 0.7 x min(cores, 8); peak RSS of -T 0 against half the memory"
    for set in "${many_sets[@]}"; do
      L=${set#*:}
      awk -v L="$L" -v s="$(paired m$L.t1 m$L.t0 wall)" -v c="$cores" -v r="$(peak m$L.t0)" \
          -v h="$half_memory_kib" 'BEGIN {
        want = 0.7 * (c < 8 ? c : 8)
        printf "  -%s  -T 0 speed-up %6.2f  >=%.2f %s   peak RSS %8.1f MiB  <=%.0f MiB %s\n", L, s, want,
               (s >= want ? "ok" : "MISS"), r / 1024, h / 1024, (r <= h ? "ok" : "OVER") }'
    done
  fi

  if want verify; then
    echo
    echo "verification: the machine's load average when the verify cases ended: $(cut -d' ' -f1-3 /proc/loadavg)"
    for id in $(printf '%s\n' "${order[@]}" | grep '^v.*\.on$'); do
      off=${id%.on}.off
      awk -v l="${label[$id]}" -v w="$(paired "$id" "$off" wall)" -v c="$(paired "$id" "$off" cpu)" \
          -v r="$(peak "$id")" -v ro="$(peak "$off")" 'BEGIN {
        printf "  %-45s wall x%.3f  cpu x%.3f  peak RSS %.1f MiB against %.1f MiB\n", l, w, c, r / 1024, ro / 1024 }'
    done
  fi

  if want compress || want decompress; then
  echo
  echo "peak memory: vizi's peak RSS against the codec's memory for the level + 4 MiB"
  fi
  for L in $levels; do
    read -r _ enc _ dec <<<"$("$ref" memusage "$L")"
    for dir in compress decompress; do
      if [ $dir = compress ]; then want compress || continue; ids="c$L.named c$L.filter"; codec=$enc
      else want decompress || continue; ids="d$L.named d$L.filter t$L.vizi"; codec=$dec; fi
      worst=0
      for id in $ids; do p=$(peak "$id"); [ "$p" -gt "$worst" ] && worst=$p; done
      awk -v L="$L" -v d="$dir" -v c="$codec" -v w="$worst" 'BEGIN {
        limit = c / 1048576 + 4
        printf "  -%s %-10s codec %8.2f MiB  limit %8.2f MiB  vizi %8.2f MiB  %s\n",
               L, d, c / 1048576, limit, w / 1024, (w / 1024 <= limit ? "ok" : "OVER")
      }'
    done
  done
  echo
  echo "finished in $((SECONDS - started)) s"
} | tee "$root/bench/out/latest.txt"
# The raw times ("ID REP wall maxrss user sys"), for a closer look.
cp "$results" "$root/bench/out/latest-runs.txt"
