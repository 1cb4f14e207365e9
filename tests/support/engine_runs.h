// Runs a raw LZMA1 stream held in memory through a decoding engine of the
// codec layer, the project's own or the system library's, so that the two can
// be compared: the output, how the run ended and how many input bytes the
// stream took.
//
// Free of the test framework, so that the fuzzers and the benchmark use it too.
#pragma once

#include "codec/decoder_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

enum class RunOutcome {
  ended,      // the decoder reported the end of the stream
  damaged,    // the decoder reported damage
  unfinished, // the input ran out with the stream still open
  cut,        // stopped at the output limit with the stream still open
  no_memory,  // the decoder could not be set up
};

const char *outcome_name(RunOutcome outcome);

struct EngineRun {
  RunOutcome outcome = RunOutcome::unfinished;
  std::string output;
  size_t consumed = 0; // input bytes taken when the run ended
};

// By default a run stops after this much output, as cut (the fuzzers feed
// streams that claim endless output).
constexpr size_t kRunOutputLimit = 16u << 20;

// How the input and the output room are handed over: at most this many bytes
// per call (0: all of it, or for output 64 KiB at a time).
struct Pieces {
  size_t in = 0;
  size_t out = 0;
  size_t max_output = kRunOutputLimit;
};

typedef NCompress::NLZMA::lzma1_properties Lzma1Properties;

// The size of a stream closed by its end marker alone.
constexpr uint64_t kUnknownSize = UINT64_MAX;

// `stream`, of `stored_size` bytes (or kUnknownSize), through a fresh engine of
// either kind.
EngineRun run_own_engine(const Lzma1Properties &properties, uint64_t stored_size,
                         const std::string &stream, Pieces pieces = {});
EngineRun run_library_engine(const Lzma1Properties &properties, uint64_t stored_size,
                             const std::string &stream, Pieces pieces = {});

} // namespace testing_support
