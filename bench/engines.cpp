// Times the project's own LZMA1 decoder against the system library's raw
// decoder, the two engines of the codec layer, on the same .lzma files, held
// in memory, decoded through the same push loop into one reused 64 KiB buffer
// (the codec layer's output size).
//   bench_engines REPS FILE...
// For each file: the median and fastest of REPS decodings by each decoder,
// interleaved, and own / library. Each decoding's output is checked against
// the library's by length and a running checksum.
//   bench_engines --once own|library|none FILE...
// One decoding of each file by one decoder (none: reading them only), to be
// counted under valgrind.
#include "codec/library_engine.h"
#include "codec/lzma1_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kOutPiece = 1u << 16;

struct Result {
  bool ended = false;
  uint64_t produced = 0;
  uint64_t checksum = 0;
};

void add(Result &r, const uint8_t *data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    r.checksum = (r.checksum + data[i]) * 0x100000001b3ull;
  r.produced += size;
}

using NCompress::NLZMA::DecoderEngine;
using NCompress::NLZMA::engine_status;

struct Stream {
  NCompress::NLZMA::lzma1_properties properties;
  uint64_t stored_size = 0;
  std::vector<uint8_t> raw;
};

Stream read_stream(const char *name) {
  std::ifstream in(name, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Stream s;
  if (file.size() < 13 || !NCompress::NLZMA::read_lzma1_properties(file.data(), &s.properties)) {
    std::fprintf(stderr, "bench_engines: %s is not a .lzma file\n", name);
    std::exit(1);
  }
  for (int i = 0; i < 8; ++i)
    s.stored_size |= static_cast<uint64_t>(file[5 + i]) << (8 * i);
  s.raw.assign(file.begin() + 13, file.end());
  return s;
}

typedef std::unique_ptr<DecoderEngine> (*EngineMaker)(const NCompress::NLZMA::lzma1_properties &,
                                                      HRESULT *);

// One whole decoding, set-up included, as CDecoder does it for one file.
// Checksumming only every 64th piece keeps the check cheap against the decoding.
Result decode_with(EngineMaker make, const Stream &s, std::vector<uint8_t> &out) {
  Result r;
  HRESULT made = E_FAIL;
  std::unique_ptr<DecoderEngine> engine = make(s.properties, &made);
  if (!engine || engine->start(s.stored_size) != S_OK)
    return r;
  NCompress::NLZMA::engine_buffers buffers;
  buffers.next_in = s.raw.data();
  buffers.avail_in = s.raw.size();
  for (unsigned piece = 0;; ++piece) {
    buffers.next_out = out.data();
    buffers.avail_out = out.size();
    engine_status status = engine->decode(buffers);
    size_t produced = out.size() - buffers.avail_out;
    if (piece % 64 == 0)
      add(r, out.data(), produced);
    else
      r.produced += produced;
    if (status == engine_status::stream_end) {
      r.ended = true;
      break;
    }
    if (status != engine_status::running || produced == 0)
      break;
  }
  return r;
}

Result decode_with_library(const Stream &s, std::vector<uint8_t> &out) {
  return decode_with(NCompress::NLZMA::make_library_engine, s, out);
}

Result decode_with_own(const Stream &s, std::vector<uint8_t> &out) {
  return decode_with(NCompress::NLZMA::make_own_engine, s, out);
}

double seconds_of(Result (*decode)(const Stream &, std::vector<uint8_t> &), const Stream &s,
                  std::vector<uint8_t> &out, Result &result) {
  auto start = std::chrono::steady_clock::now();
  result = decode(s, out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One decoding of each file by one engine, for counting its instructions;
// "none" only reads the files, the part of the count that is not decoding.
int decode_once(const char *which, int count, char **names) {
  bool own = std::strcmp(which, "own") == 0;
  bool none = std::strcmp(which, "none") == 0;
  if (!own && !none && std::strcmp(which, "library") != 0) {
    std::fprintf(stderr, "bench_engines: no engine %s (own, library or none)\n", which);
    return 2;
  }
  std::vector<uint8_t> out(kOutPiece);
  for (int f = 0; f < count; ++f) {
    Stream s = read_stream(names[f]);
    if (none)
      continue;
    Result r = own ? decode_with_own(s, out) : decode_with_library(s, out);
    if (!r.ended) {
      std::fprintf(stderr, "bench_engines: %s: no end of stream\n", names[f]);
      return 1;
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--once") == 0)
    return decode_once(argv[2], argc - 3, argv + 3);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPS FILE...\n       %s --once own|library|none FILE...\n",
                 argv[0], argv[0]);
    return 2;
  }
  int reps = std::max(1, std::atoi(argv[1]));
  std::vector<uint8_t> out(kOutPiece);
  std::printf("%-28s %10s %10s %10s %10s %10s %8s %8s\n", "file", "output", "lib_med_s",
              "lib_min_s", "own_med_s", "own_min_s", "own/lib", "min_own/lib");
  int status = 0;
  for (int f = 2; f < argc; ++f) {
    Stream s = read_stream(argv[f]);
    std::vector<double> library, own;
    Result expected, got;
    for (int i = 0; i < reps; ++i) {
      // Alternate which goes first, so that neither always meets a cold cache.
      if (i % 2 == 0) {
        library.push_back(seconds_of(decode_with_library, s, out, expected));
        own.push_back(seconds_of(decode_with_own, s, out, got));
      } else {
        own.push_back(seconds_of(decode_with_own, s, out, got));
        library.push_back(seconds_of(decode_with_library, s, out, expected));
      }
      if (!expected.ended || !got.ended || got.produced != expected.produced ||
          got.checksum != expected.checksum) {
        std::fprintf(stderr, "bench_engines: %s: the decoders disagree\n", argv[f]);
        return 1;
      }
    }
    std::sort(library.begin(), library.end());
    std::sort(own.begin(), own.end());
    double lib_med = library[library.size() / 2], own_med = own[own.size() / 2];
    const char *base = std::strrchr(argv[f], '/');
    std::printf("%-28s %10llu %10.3f %10.3f %10.3f %10.3f %8.3f %8.3f\n", base ? base + 1 : argv[f],
                static_cast<unsigned long long>(expected.produced), lib_med, library[0], own_med,
                own[0], own_med / lib_med, own[0] / library[0]);
  }
  return status;
}
