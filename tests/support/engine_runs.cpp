#include "support/engine_runs.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace testing_support {

namespace {

constexpr size_t kDefaultOutPiece = 1u << 16;

// One decoding step of either decoder over the buffers.
enum class Step { more, ended, damaged };

// Feeds `stream` piece by piece to `step` until it ends, is damaged, or makes
// no progress (the input is used up).
template <typename StepFunction>
EngineRun drive(const std::string &stream, Pieces pieces, StepFunction step) {
  EngineRun run;
  const uint8_t *data = reinterpret_cast<const uint8_t *>(stream.data());
  size_t given = 0; // input bytes handed over so far
  size_t out_piece = pieces.out ? pieces.out : kDefaultOutPiece;
  std::vector<uint8_t> room(out_piece);
  lzma1::PushBuffers buffers;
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
    Step result = step(buffers);
    size_t produced = offered - buffers.avail_out;
    run.output.append(reinterpret_cast<const char *>(room.data()), produced);
    run.consumed = given - buffers.avail_in;
    if (result == Step::ended) {
      run.outcome = RunOutcome::ended;
      return run;
    }
    if (result == Step::damaged) {
      run.outcome = RunOutcome::damaged;
      return run;
    }
    if (run.output.size() >= pieces.max_output) {
      run.outcome = RunOutcome::unfinished;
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
  case RunOutcome::no_memory:
    return "no memory";
  }
  return "?";
}

lzma1::StreamProperties properties_from_header(const uint8_t *bytes) {
  lzma1::StreamProperties properties;
  properties.lc = bytes[0] % 9;
  properties.lp = bytes[0] / 9 % 5;
  properties.pb = bytes[0] / 45;
  properties.dictionary_size = static_cast<uint32_t>(bytes[1]) |
                               static_cast<uint32_t>(bytes[2]) << 8 |
                               static_cast<uint32_t>(bytes[3]) << 16 |
                               static_cast<uint32_t>(bytes[4]) << 24;
  return properties;
}

EngineRun run_own_engine(const lzma1::StreamProperties &properties, uint64_t stored_size,
                         const std::string &stream, Pieces pieces) {
  lzma1::Engine engine;
  if (!engine.init(properties, stored_size)) {
    EngineRun run;
    run.outcome = RunOutcome::no_memory;
    return run;
  }
  return drive(stream, pieces, [&engine](lzma1::PushBuffers &buffers) {
    switch (engine.decode(buffers)) {
    case lzma1::DecodeStatus::stream_end:
      return Step::ended;
    case lzma1::DecodeStatus::data_error:
      return Step::damaged;
    case lzma1::DecodeStatus::more:
      break;
    }
    return Step::more;
  });
}

EngineRun run_library_engine(const lzma1::StreamProperties &properties, uint64_t stored_size,
                             const std::string &stream, Pieces pieces) {
  lzma_options_lzma options;
  std::memset(&options, 0, sizeof options);
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  options.dict_size = properties.dictionary_size;
  lzma_filter filters[2];
  if (stored_size == lzma1::kUnknownSize) {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else {
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(stored_size);
    options.ext_size_high = static_cast<uint32_t>(stored_size >> 32);
  }
  filters[0].options = &options;
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
    lzma_end(&strm);
    EngineRun run;
    run.outcome = RunOutcome::no_memory;
    return run;
  }
  EngineRun run = drive(stream, pieces, [&strm](lzma1::PushBuffers &buffers) {
    strm.next_in = buffers.next_in;
    strm.avail_in = buffers.avail_in;
    strm.next_out = buffers.next_out;
    strm.avail_out = buffers.avail_out;
    lzma_ret ret = lzma_code(&strm, LZMA_RUN);
    buffers.next_in = strm.next_in;
    buffers.avail_in = strm.avail_in;
    buffers.next_out = strm.next_out;
    buffers.avail_out = strm.avail_out;
    if (ret == LZMA_STREAM_END)
      return Step::ended;
    if (ret == LZMA_OK || ret == LZMA_BUF_ERROR)
      return Step::more;
    return Step::damaged;
  });
  lzma_end(&strm);
  return run;
}

} // namespace testing_support
