#!/bin/sh
# Makes the benchmark corpus under bench/out/corpus (kept between runs; each
# piece is made only when it is missing):
#   large.bin  64 MiB: 24 MiB of a tar of /usr/include, 8 MiB of a tar of
#              /usr/share/doc, 24 MiB of shared libraries from /usr/lib, and
#              8 MiB of seeded noise, in that order
#   sample.bin 8 MiB: 512 KiB from every 4 MiB of large.bin, the same mix, for
#              compression at the slow levels
#   large.bin.L.lzma  large.bin compressed at levels 1, 7 and 9 by the reference
#              (the same bytes vizi writes), the input of the decompression cases
#   small/     1000 files of 1 to 16 KiB cut from large.bin at seeded offsets
#   many/      240 files of 64 to 512 KiB, and
#   tiny/      2000 files of 1 to 16 KiB, cut the same way, for the many-files
#              case (one run over a whole set of files)
# The text and the binaries are this machine's; the noise and the cuts are the
# same everywhere. Usage: make_corpus.sh TOOL_DIR (where bench_corpus was built).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tools=${1:?usage: make_corpus.sh TOOL_DIR}
out=$here/out/corpus
MiB=1048576
version="v2"

# A corpus made by another version of this script is made again.
if [ "$(cat "$out/version" 2>/dev/null)" != "$version" ]; then
  rm -rf "$out"
  mkdir -p "$out"
  echo "$version" > "$out/version"
fi

# Reproducible archives: names sorted, owners and times fixed. A shorter tree
# than asked for is a failure, not a smaller corpus.
take() { # take MIB FILE: exactly MIB MiB of standard input into FILE
  head -c $(($1 * MiB)) > "$2"
  got=$(wc -c < "$2")
  if [ "$got" -ne $(($1 * MiB)) ]; then
    echo "make_corpus: only $got bytes for $2" >&2
    exit 1
  fi
}
tar_of() {
  tar -C / --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
      --ignore-failed-read -cf - "$1" 2>/dev/null || true
}

if [ ! -f "$out/large.bin" ]; then
  echo "making the corpus in $out" >&2
  tar_of usr/include | take 24 "$out/part-include"
  tar_of usr/share/doc | take 8 "$out/part-doc"
  find /usr/lib -name '*.so*' -type f -size +16k 2>/dev/null | LC_ALL=C sort |
    { while read -r f; do cat "$f"; done; } 2>/dev/null | take 24 "$out/part-lib"
  "$tools/bench_corpus" random 5 $((8 * MiB)) > "$out/part-noise"
  cat "$out/part-include" "$out/part-doc" "$out/part-lib" "$out/part-noise" > "$out/large.tmp"
  rm -f "$out"/part-*
  mv "$out/large.tmp" "$out/large.bin"
fi

if [ ! -f "$out/sample.bin" ]; then
  i=0
  while [ $i -lt 16 ]; do
    dd if="$out/large.bin" bs=512K skip=$((i * 4 * MiB)) count=1 iflag=skip_bytes 2>/dev/null
    i=$((i + 1))
  done > "$out/sample.tmp"
  mv "$out/sample.tmp" "$out/sample.bin"
fi

if [ ! -d "$out/small" ]; then
  rm -rf "$out/small.tmp"
  mkdir "$out/small.tmp"
  "$tools/bench_corpus" small "$out/small.tmp" "$out/large.bin" 1000 5
  mv "$out/small.tmp" "$out/small"
fi

cut() { # cut DIR COUNT MIN MAX SEED
  [ -d "$out/$1" ] && return 0
  rm -rf "$out/$1.tmp"
  mkdir "$out/$1.tmp"
  "$tools/bench_corpus" files "$out/$1.tmp" "$out/large.bin" "$2" "$3" "$4" "$5"
  mv "$out/$1.tmp" "$out/$1"
}
cut many 240 65536 524288 6
cut tiny 2000 1024 16384 7

# The slow levels take over a minute each: run them side by side.
pids=""
for level in 1 7 9; do
  [ -f "$out/large.bin.$level.lzma" ] && continue
  echo "compressing the corpus at -$level for the decompression cases" >&2
  { "$tools/bench_reference" encode $level "$out/large.bin" "$out/large.bin.$level.tmp" &&
    mv "$out/large.bin.$level.tmp" "$out/large.bin.$level.lzma"; } &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid"; done
