// libFuzzer target for the own encoder: data and every encoder setting drawn
// from the input, compressed by CEncoder on the own engine (on 1 to 4 threads,
// with blocks small enough that several occur), read in pieces of every size;
// the raw stream must decode to exactly the data with the own decoder and,
// where it takes the properties (lc + lp up to 4), with the library's. An
// input coded on several threads must give the same bytes on one.
//
// Input layout: byte 0 lc (0-8); byte 1 lp and pb; byte 2 the window (2^12
// to 2^16, or half-way to the next power); byte 3 the match finder and the
// mode; byte 4 the nice length; byte 5 the depth (0: the finder's); byte 6
// flags (bit 0 end marker, bit 1 size hint, bits 2-3 the threads: 2, 3, 4
// or 2, when several are drawn, see below); byte 7 the block size (the window, a half
// or a quarter); byte 8 how often the data is repeated (with one byte
// changed each time), for long matches across blocks; byte 9 the read piece
// (0: all asked for). The rest is the data.
//
// Two draws are made from a hash of all of the input rather than from its
// header, each for one input in a few: the header of most inputs is that of
// the corpus entry they were mutated from, so that a draw from it would come
// out as often as the corpus happens to hold it, and a hash draws again at
// every mutation. Both are of runs that cost many times a common one and
// test the same code as it:
// - several threads, for one input in sixteen (else one): the parsing
//   threads run the same instrumented code at once, and the coverage
//   counters that they share make such a run cost 5 to 30 times the CPU of
//   one thread's, before it is coded a second time on one thread;
// - lc + lp above 8, for one input in eight (else lp is cut to 8 - lc):
//   literal tables of 1.5 to 6 MiB, set up anew by the encoder and the own
//   decoder on every run, make a run under AddressSanitizer cost ten times
//   a common one.
//
// VIZI_FUZZ_THREADS=N (2 to 4) in the environment runs every input on N
// threads instead: for a replay of a corpus under ThreadSanitizer, and for
// minimising an input that fails on threads (a smaller input draws anew).

#include "codec/lzma1_encoder.h"
#include "codec/lzma_encoder.h"
#include "fuzz_streams.h"
#include "support/engine_runs.h"
#include "support/memory_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

PROPVARIANT number(uint32_t value) {
  PROPVARIANT v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

constexpr size_t kHeader = 10;

struct Run {
  HRESULT result;
  std::string stream;
  uint8_t properties[5];
};

Run compress(const uint8_t *bytes, const std::string &input, uint32_t threads, bool wide) {
  static const wchar_t *const kFinders[5] = {L"HC3", L"HC4", L"BT2", L"BT3", L"BT4"};
  uint32_t lc = bytes[0] % 9;
  uint32_t lp = bytes[1] % 5;
  if (!wide && lc + lp > 8)
    lp = 8 - lc;
  uint32_t pb = bytes[1] / 5 % 5;
  // Windows of 4 to 96 KiB: the data is smaller than that, and each block
  // sets up a finder of the window's size.
  uint32_t dictionary = 1u << (12 + bytes[2] % 5);
  if (bytes[2] / 5 % 2 == 1)
    dictionary += dictionary / 2;
  bool end_marker = (bytes[6] & 1) != 0;
  const PROPID ids[9] = {NCoderPropID::kDictionarySize, NCoderPropID::kPosStateBits,
                         NCoderPropID::kLitContextBits, NCoderPropID::kLitPosBits,
                         NCoderPropID::kAlgorithm,      NCoderPropID::kNumFastBytes,
                         NCoderPropID::kMatchFinder,    NCoderPropID::kMatchFinderDepth,
                         NCoderPropID::kEndMarker};
  PROPVARIANT values[9];
  values[0] = number(dictionary);
  values[1] = number(pb);
  values[2] = number(lc);
  values[3] = number(lp);
  values[4] = number(bytes[3] / 5 % 3);
  values[5] = number(2 + bytes[4] % 272);
  values[6].vt = VT_BSTR;
  values[6].bstrVal = const_cast<wchar_t *>(kFinders[bytes[3] % 5]);
  values[7] = number(bytes[5] % 2 == 0 ? 0 : bytes[5] / 2);
  values[8].vt = VT_BOOL;
  values[8].boolVal = end_marker ? VARIANT_TRUE : VARIANT_FALSE;

  NCompress::NLZMA::CEncoder encoder;
  if (encoder.SetCoderProperties(ids, values, 9) != S_OK)
    std::abort();
  if (bytes[6] & 2)
    encoder.SetInputSizeHint(input.size());
  encoder.SetEngine(NCompress::NLZMA::encoding_engine::own);
  encoder.SetThreads(threads);
  if (encoder.Engine() != NCompress::NLZMA::encoding_engine::own)
    std::abort();
  Run run;
  encoder.CodingProperties(run.properties);
  auto *reader = new testing_support::MemoryInStream(input);
  reader->chunk = bytes[9];
  CMyComPtr<ISequentialInStream> in(reader);
  FuzzOutStream *memory = new FuzzOutStream;
  CMyComPtr<ISequentialOutStream> out(memory);
  run.result = encoder.Code(in, out, nullptr, nullptr, nullptr);
  run.stream = memory->data();
  return run;
}

void expect_decodes(const Run &run, const std::string &input, bool end_marker) {
  testing_support::Lzma1Properties properties;
  if (!NCompress::NLZMA::read_lzma1_properties(run.properties, &properties))
    std::abort();
  uint64_t size = end_marker ? testing_support::kUnknownSize : input.size();
  testing_support::Pieces pieces;
  pieces.max_output = input.size() + 1;
  testing_support::EngineRun own = testing_support::run_own_engine(properties, size, run.stream, pieces);
  if (own.outcome != testing_support::RunOutcome::ended || own.output != input ||
      own.consumed != run.stream.size())
    std::abort();
  if (properties.lc + properties.lp <= 4) {
    testing_support::EngineRun library =
        testing_support::run_library_engine(properties, size, run.stream, pieces);
    if (library.outcome != testing_support::RunOutcome::ended || library.output != input ||
        library.consumed != run.stream.size())
      std::abort();
  }
}

// The threads every input runs on, from VIZI_FUZZ_THREADS; 0 when unset.
uint32_t threads_asked() {
  static const uint32_t asked = [] {
    const char *text = std::getenv("VIZI_FUZZ_THREADS");
    unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
    return value >= 2 && value <= 4 ? static_cast<uint32_t>(value) : 0u;
  }();
  return asked;
}

// The draws made from the whole input (see the top of the file).
struct Draws {
  bool several_threads;
  bool wide_literals;
};

Draws draws_of(const uint8_t *data, size_t size) {
  uint32_t hash = 2166136261u; // FNV-1a
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  hash *= 0x9E3779B1u; // the high bits mixed from all the others
  return {hash >> 28 == 0, (hash >> 24 & 7) == 0};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader)
    return 0;
  const uint8_t *bytes = data;
  std::string piece(reinterpret_cast<const char *>(data + kHeader), size - kHeader);
  std::string input = piece;
  unsigned repeats = bytes[8] % 4;
  for (unsigned i = 0; i < repeats && !piece.empty(); ++i) {
    piece[(i * 131u + bytes[8]) % piece.size()] ^= static_cast<char>(1 + i);
    input += piece;
  }
  // Blocks of the window down to a quarter of it (1 KiB at the least), so
  // that most inputs have several and the priming of each costs at most four
  // blocks' work.
  uint32_t window = 1u << (12 + bytes[2] % 5);
  lzma1::set_block_size_for_tests(std::max<uint64_t>(1024, window >> (bytes[7] % 3)));
  Draws draws = draws_of(data, size);
  uint32_t threads = draws.several_threads ? 2 + ((bytes[6] >> 2) & 3) % 3 : 1;
  if (threads_asked() != 0)
    threads = threads_asked();
  bool end_marker = (bytes[6] & 1) != 0;
  Run run = compress(bytes, input, threads, draws.wide_literals);
  if (run.result != S_OK)
    std::abort();
  expect_decodes(run, input, end_marker);
  if (threads > 1) {
    Run one = compress(bytes, input, 1, draws.wide_literals);
    if (one.result != S_OK || one.stream != run.stream)
      std::abort();
  }
  lzma1::set_block_size_for_tests(0);
  return 0;
}
