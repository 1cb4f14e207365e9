#include "support/engine_runs.h"

#include "codec/library_engine.h"
#include "codec/lzma1_engine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace testing_support {

namespace {

constexpr size_t kDefaultOutPiece = 1u << 16;

using NCompress::NLZMA::DecoderEngine;
using NCompress::NLZMA::engine_status;

// Feeds `stream` piece by piece to the engine until it ends, is damaged, or
// makes no progress (the input is used up).
EngineRun drive(std::unique_ptr<DecoderEngine> engine, HRESULT made, uint64_t stored_size,
                const std::string &stream, Pieces pieces) {
  EngineRun run;
  if (!engine || made != S_OK || engine->start(stored_size) != S_OK) {
    run.outcome = RunOutcome::no_memory;
    return run;
  }
  const uint8_t *data = reinterpret_cast<const uint8_t *>(stream.data());
  size_t given = 0; // input bytes handed over so far
  size_t out_piece = pieces.out ? pieces.out : kDefaultOutPiece;
  std::vector<uint8_t> room(out_piece);
  NCompress::NLZMA::engine_buffers buffers;
  for (;;) {
    if (buffers.avail_in == 0 && given < stream.size()) {
      size_t count = stream.size() - given;
      if (pieces.in)
        count = std::min(count, pieces.in);
      buffers.next_in = data + given;
      buffers.avail_in = count;
      given += count;
    }
    // Never past the output limit, so that every run stops at the same byte.
    size_t offered = std::min(out_piece, pieces.max_output - run.output.size());
    buffers.next_out = room.data();
    buffers.avail_out = offered;
    size_t in_before = buffers.avail_in;
    engine_status result = engine->decode(buffers);
    // An engine that went past the room or the input it was given has
    // written or read memory that is not its own: no answer can be trusted.
    if (buffers.avail_out > offered || buffers.avail_in > in_before)
      std::abort();
    size_t produced = offered - buffers.avail_out;
    run.output.append(reinterpret_cast<const char *>(room.data()), produced);
    run.consumed = given - buffers.avail_in;
    if (result == engine_status::stream_end) {
      run.outcome = RunOutcome::ended;
      return run;
    }
    if (result == engine_status::corrupt) {
      run.outcome = RunOutcome::damaged;
      return run;
    }
    if (run.output.size() >= pieces.max_output) {
      run.outcome = RunOutcome::cut;
      return run;
    }
    // A decoder that has input and room and does nothing is stuck for good.
    bool progress = produced > 0 || buffers.avail_in != in_before;
    if (!progress) {
      run.outcome = RunOutcome::unfinished;
      return run;
    }
  }
}

} // namespace

const char *outcome_name(RunOutcome outcome) {
  switch (outcome) {
  case RunOutcome::ended:
    return "ended";
  case RunOutcome::damaged:
    return "damaged";
  case RunOutcome::unfinished:
    return "unfinished";
  case RunOutcome::cut:
    return "cut";
  case RunOutcome::no_memory:
    return "no memory";
  }
  return "?";
}

EngineRun run_own_engine(const Lzma1Properties &properties, uint64_t stored_size,
                         const std::string &stream, Pieces pieces) {
  HRESULT made = E_FAIL;
  auto engine = NCompress::NLZMA::make_own_engine(properties, &made);
  return drive(std::move(engine), made, stored_size, stream, pieces);
}

EngineRun run_library_engine(const Lzma1Properties &properties, uint64_t stored_size,
                             const std::string &stream, Pieces pieces) {
  HRESULT made = E_FAIL;
  auto engine = NCompress::NLZMA::make_library_engine(properties, &made);
  return drive(std::move(engine), made, stored_size, stream, pieces);
}

} // namespace testing_support
