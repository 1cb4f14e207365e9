// The project's own LZMA1 decoder against the system library's, on streams
// made by vizi's encoder: the same output, the same outcome and the same end of
// stream, however the input and the output room are handed over.
#include "codec/lzma1_engine.h"
#include "lzma/container.h"
#include "support/engine_runs.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::EngineRun;
using testing_support::MemoryInStream;
using testing_support::MemoryOutStream;
using testing_support::outcome_name;
using testing_support::Pieces;
using testing_support::RunOutcome;

namespace {

// A whole .lzma file made by vizi at `level`, with or without end marker.
std::string vizi_file(const std::string &data, int level, bool end_marker) {
  NCompress::NLZMA::CEncoder encoder;
  CMyComPtr<ISequentialInStream> in(new MemoryInStream(data));
  MemoryOutStream *memory = new MemoryOutStream;
  CMyComPtr<ISequentialOutStream> out(memory);
  lzma::lzma_option preset = lzma::option_mapping[level];
  lzma::set_encoder_properties(&encoder, preset, end_marker);
  lzma::encode(&encoder, in, out, preset, end_marker ? lzma::kUnknownSize : data.size());
  return memory->data();
}

struct Stream {
  lzma1::StreamProperties properties;
  uint64_t stored_size;
  std::string raw;
};

Stream split(const std::string &file) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(file.data());
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(bytes[5 + i]) << (8 * i);
  return {testing_support::properties_from_header(bytes), size, file.substr(13)};
}

void expect_same(const EngineRun &own, const EngineRun &library) {
  EXPECT_STREQ(outcome_name(own.outcome), outcome_name(library.outcome));
  EXPECT_EQ(own.output.size(), library.output.size());
  EXPECT_TRUE(own.output == library.output);
  EXPECT_EQ(own.consumed, library.consumed);
}

std::string mixed_data() {
  std::string data = testing_support::sample_text(150000);
  data += testing_support::random_bytes(20000, 7);
  data += std::string(3000, 'x');
  data += testing_support::sample_text(40000);
  return data;
}

TEST(Lzma1Engine, AgreesWithTheLibraryOnVizisStreams) {
  const std::string data = mixed_data();
  const std::vector<Pieces> pieces = {{0, 0}, {1, 0}, {7, 3}, {100, 1}, {4096, 777}};
  for (int level : {1, 2, 3, 5, 7, 9}) {
    for (bool end_marker : {false, true}) {
      Stream stream = split(vizi_file(data, level, end_marker));
      // Bytes after the stream are not taken.
      std::string followed = stream.raw + "trailing bytes";
      for (const Pieces &p : pieces) {
        SCOPED_TRACE("level " + std::to_string(level) + (end_marker ? " marker" : " sized") +
                     " pieces " + std::to_string(p.in) + "/" + std::to_string(p.out));
        EngineRun own = run_own_engine(stream.properties, stream.stored_size, followed, p);
        EngineRun library =
            run_library_engine(stream.properties, stream.stored_size, followed, p);
        expect_same(own, library);
        EXPECT_EQ(own.outcome, RunOutcome::ended);
        EXPECT_EQ(own.consumed, stream.raw.size());
        EXPECT_TRUE(own.output == data);
      }
    }
  }
}

} // namespace
