// libFuzzer target comparing the project's own LZMA1 decoder with the system
// library's raw decoder, on every input the library can read (lc + lp up to 4).
//
// The input is a .lzma file: the 13-byte header, then the raw stream. Where
// lc + lp is above 4, lc is lowered to 4 - lp. The dictionary is lowered to at
// most kDictionaryLimit (for both decoders alike), a stored size above
// kSizeLimit is lowered to it, and a run stops after that much output, so that
// no input runs for long; an all-ones size stays the end-marker form.
//
// Both decoders get the whole stream at once; the own one runs twice more
// with input and output handed over in pieces whose sizes come from the data:
// small ones (1-16 input bytes, 1-64 output bytes), which keep it on its
// careful path, and larger ones (up to 1 KiB of input, 2.3 KiB of output),
// which switch it between its fast path and the careful one at the ends of
// the buffers. Every run is held to the library's. Any difference in the
// output bytes, the outcome (end of stream, damage, input used up) or the
// number of input bytes taken (at the end of the stream, or when the input
// ran out) stops the run.

#include "support/engine_runs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using testing_support::EngineRun;

constexpr uint32_t kDictionaryLimit = 1u << 20;
constexpr uint64_t kSizeLimit = 1u << 18;
constexpr size_t kHeaderSize = 13;

// The input taken counts where the stream ended or the input ran out; not
// where the stream is damaged (it is given up, whatever a decoder had buffered
// by then) or the run was cut at the output limit (in the middle of a stream).
// A run cut at the output limit stops where the other may have gone on far
// enough to find damage just past it (liblzma decodes ahead of the room it is
// given): with the same output up to there, the two agree.
void expect_same(const EngineRun &a, const EngineRun &b, const char *what) {
  using testing_support::RunOutcome;
  bool same_input = a.consumed == b.consumed || a.outcome == RunOutcome::damaged ||
                    a.outcome == RunOutcome::cut;
  if (a.outcome == b.outcome && a.output == b.output && same_input)
    return;
  bool cut_before_damage = (a.outcome == RunOutcome::cut && b.outcome == RunOutcome::damaged) ||
                           (a.outcome == RunOutcome::damaged && b.outcome == RunOutcome::cut);
  if (cut_before_damage && a.output == b.output)
    return;
  std::fprintf(stderr,
               "%s differ: %s, %zu bytes out, %zu bytes in; %s, %zu bytes out, %zu bytes in\n",
               what, outcome_name(a.outcome), a.output.size(), a.consumed, outcome_name(b.outcome),
               b.output.size(), b.consumed);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderSize)
    return 0;
  uint8_t header[5] = {static_cast<uint8_t>(data[0] % 225), data[1], data[2], data[3], data[4]};
  testing_support::Lzma1Properties properties;
  NCompress::NLZMA::read_lzma1_properties(header, &properties);
  if (properties.lc + properties.lp > 4)
    properties.lc = 4 - properties.lp;
  if (properties.dictionary_size > kDictionaryLimit)
    properties.dictionary_size = kDictionaryLimit;
  uint64_t stored_size = 0;
  for (int i = 0; i < 8; ++i)
    stored_size |= static_cast<uint64_t>(data[5 + i]) << (8 * i);
  if (stored_size != testing_support::kUnknownSize && stored_size > kSizeLimit)
    stored_size = kSizeLimit;

  std::string stream(reinterpret_cast<const char *>(data) + kHeaderSize, size - kHeaderSize);
  // One byte more than any stored size: a stream that reaches its size is
  // judged there (the limit cuts only streams without a size).
  testing_support::Pieces whole;
  whole.max_output = kSizeLimit + 1;
  EngineRun library = testing_support::run_library_engine(properties, stored_size, stream, whole);
  EngineRun own = testing_support::run_own_engine(properties, stored_size, stream, whole);
  expect_same(own, library, "own decoder and library");
  testing_support::Pieces small = whole;
  small.in = data[size - 1] % 16 + 1;
  small.out = data[size / 2] % 64 + 1;
  expect_same(testing_support::run_own_engine(properties, stored_size, stream, small), library,
              "own decoder in small pieces and library");
  // 1 to 1021 input bytes and 1 to 2296 output bytes: around the fast path's
  // needs (64 input bytes and 273 bytes of room).
  testing_support::Pieces larger = whole;
  larger.in = static_cast<size_t>(data[size - 2] % 64) * 16 + data[size / 3] % 16 + 1;
  larger.out = static_cast<size_t>(data[size / 4] % 64) * 36 + data[size / 5] % 36 + 1;
  expect_same(testing_support::run_own_engine(properties, stored_size, stream, larger), library,
              "own decoder in larger pieces and library");
  return 0;
}
