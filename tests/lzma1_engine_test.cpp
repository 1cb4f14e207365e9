// The project's own LZMA1 decoder against the system library's, on streams
// made by vizi's encoder: the same output, the same outcome and the same end of
// stream, however the input and the output room are handed over.
#include "codec/engine_choice.h"
#include "codec/lzma1_engine.h"
#include "codec/lzma_decoder.h"
#include "lzma/container.h"
#include "support/engine_runs.h"
#include "support/lzma_files.h"
#include "support/memory_streams.h"
#include "support/program.h"
#include "support/test_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// This test program's choice of engine for the streams both engines read, in
// place of the program's (engine_choice.h): the program's, unless a test
// asks for one.
static std::optional<NCompress::NLZMA::decoding_engine> engine_asked;

namespace NCompress {
namespace NLZMA {
decoding_engine engine_for_common_streams() { return engine_asked.value_or(kProgramEngine); }
} // namespace NLZMA
} // namespace NCompress

using testing_support::EngineRun;
using testing_support::MemoryInStream;
using testing_support::MemoryOutStream;
using testing_support::outcome_name;
using testing_support::Pieces;
using testing_support::run_library_engine;
using testing_support::run_own_engine;
using testing_support::RunOutcome;
using testing_support::stream_properties;
using testing_support::StreamEnd;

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
  testing_support::Lzma1Properties properties;
  uint64_t stored_size;
  std::string raw;
};

Stream split(const std::string &file) {
  Stream stream;
  EXPECT_TRUE(NCompress::NLZMA::read_lzma1_properties(
      reinterpret_cast<const uint8_t *>(file.data()), &stream.properties));
  stream.stored_size = testing_support::stored_size_at(file);
  stream.raw = file.substr(13);
  return stream;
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
        EngineRun library = run_library_engine(stream.properties, stream.stored_size, followed, p);
        expect_same(own, library);
        EXPECT_EQ(own.outcome, RunOutcome::ended);
        EXPECT_EQ(own.consumed, stream.raw.size());
        EXPECT_TRUE(own.output == data);
      }
    }
  }
}

// Text, incompressible bytes and runs, in a few KiB: every kind of symbol.
std::string small_data() {
  return testing_support::sample_text(1500) + testing_support::random_bytes(300, 3) +
         std::string(400, 'a') + testing_support::sample_text(900);
}

const StreamEnd kEnds[] = {StreamEnd::stored_size, StreamEnd::end_marker,
                           StreamEnd::stored_size_and_marker};

const char *end_name(StreamEnd end) {
  switch (end) {
  case StreamEnd::stored_size:
    return "stored size";
  case StreamEnd::end_marker:
    return "end marker";
  case StreamEnd::stored_size_and_marker:
    return "size and marker";
  }
  return "?";
}

uint64_t stored_size_for(const std::string &data, StreamEnd end) {
  return end == StreamEnd::end_marker ? testing_support::kUnknownSize : data.size();
}

std::string trace(const testing_support::Lzma1Properties &p, StreamEnd end) {
  return "lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " +
         std::to_string(p.pb) + ", " + end_name(end);
}

TEST(TestEncoder, ItsStreamsDecodeWithTheLibrary) {
  const std::string data = small_data();
  for (unsigned lc = 0; lc <= 4; ++lc) {
    for (unsigned lp = 0; lc + lp <= 4; ++lp) {
      for (unsigned pb = 0; pb <= 4; ++pb) {
        for (StreamEnd end : kEnds) {
          testing_support::Lzma1Properties p = stream_properties(lc, lp, pb);
          SCOPED_TRACE(trace(p, end));
          std::string raw = testing_support::encode_test_stream(data, p, end);
          EngineRun library = run_library_engine(p, stored_size_for(data, end), raw + "tail");
          EXPECT_EQ(library.outcome, RunOutcome::ended);
          EXPECT_TRUE(library.output == data);
          EXPECT_EQ(library.consumed, raw.size());
        }
      }
    }
  }
}

TEST(Lzma1Engine, RoundTripsEveryLcLpAndPb) {
  const std::string data = small_data();
  for (unsigned lc = 0; lc <= 8; ++lc) {
    for (unsigned lp = 0; lp <= 4; ++lp) {
      for (unsigned pb = 0; pb <= 4; ++pb) {
        for (StreamEnd end : kEnds) {
          testing_support::Lzma1Properties p = stream_properties(lc, lp, pb);
          SCOPED_TRACE(trace(p, end));
          std::string raw = testing_support::encode_test_stream(data, p, end);
          EngineRun own = run_own_engine(p, stored_size_for(data, end), raw + "tail", {13, 5});
          EXPECT_EQ(own.outcome, RunOutcome::ended);
          EXPECT_TRUE(own.output == data);
          EXPECT_EQ(own.consumed, raw.size());
        }
      }
    }
  }
}

// Cut short anywhere, a stream fails, or (when only bytes the decoder does
// not need are missing) gives exactly the whole data; where the library can
// read it, the library does the same.
TEST(Lzma1Engine, EveryTruncationFailsOrGivesTheWholeStream) {
  const std::string data = testing_support::sample_text(200) + std::string(30, 'z') +
                           testing_support::random_bytes(40, 9);
  const testing_support::Lzma1Properties cases[] = {
      stream_properties(8, 4, 0), stream_properties(4, 1, 2), stream_properties(0, 4, 4),
      stream_properties(3, 0, 2), stream_properties(0, 0, 0)};
  for (const testing_support::Lzma1Properties &p : cases) {
    for (StreamEnd end : kEnds) {
      SCOPED_TRACE(trace(p, end));
      std::string raw = testing_support::encode_test_stream(data, p, end);
      uint64_t size = stored_size_for(data, end);
      for (size_t cut = 0; cut < raw.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string part = raw.substr(0, cut);
        EngineRun own = run_own_engine(p, size, part, {cut % 7 + 1, cut % 5 + 1});
        if (own.outcome == RunOutcome::ended)
          EXPECT_TRUE(own.output == data);
        else
          EXPECT_TRUE(data.compare(0, own.output.size(), own.output) == 0);
        if (p.lc + p.lp <= 4)
          expect_same(own, run_library_engine(p, size, part));
      }
    }
  }
}

// Far more data than the dictionary: the window wraps around many times.
TEST(Lzma1Engine, WindowSmallerThanTheData) {
  std::string data;
  for (int i = 0; i < 12; ++i)
    data += testing_support::sample_text(3000) + testing_support::random_bytes(1500, i);
  for (const testing_support::Lzma1Properties &p :
       {stream_properties(8, 4, 4, 4096), stream_properties(3, 0, 2, 5000)}) {
    for (StreamEnd end : kEnds) {
      SCOPED_TRACE(trace(p, end));
      std::string raw = testing_support::encode_test_stream(data, p, end);
      EngineRun own = run_own_engine(p, stored_size_for(data, end), raw, {1000, 333});
      EXPECT_EQ(own.outcome, RunOutcome::ended);
      EXPECT_TRUE(own.output == data);
      if (p.lc + p.lp <= 4)
        expect_same(own, run_library_engine(p, stored_size_for(data, end), raw));
    }
  }
}

// Matches from almost a whole window back, where the source lies just ahead
// of the destination in the circular window and both cross its end.
TEST(Lzma1Engine, DistancesOfNearlyTheWholeWindow) {
  std::string block = testing_support::random_bytes(4000, 21);
  std::string data;
  for (int i = 0; i < 6; ++i)
    data += block;
  for (StreamEnd end : kEnds) {
    testing_support::Lzma1Properties p = stream_properties(8, 4, 4, 4096);
    SCOPED_TRACE(trace(p, end));
    std::string raw = testing_support::encode_test_stream(data, p, end);
    EngineRun own = run_own_engine(p, stored_size_for(data, end), raw, {0, 1000});
    EXPECT_EQ(own.outcome, RunOutcome::ended);
    EXPECT_TRUE(own.output == data);
  }
}

// A match reaches back as far as liblzma allows: the dictionary size rounded
// up to 16 bytes, at least 4096. Data that repeats after `period` bytes makes
// the test encoder use a distance of exactly that, whatever the header says.
TEST(Lzma1Engine, DistancesReachAsFarAsTheLibraryAllows) {
  struct Case {
    unsigned period;
    uint32_t dictionary;
    bool taken;
  } cases[] = {{4096, 1, true},    {4097, 1, false},    {4096, 4095, true}, {4097, 4096, false},
               {5504, 5500, true}, {5505, 5500, false}, {5520, 5505, true}, {5521, 5505, false},
               {5520, 5520, true}, {5521, 5520, false}, {5536, 5521, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("period " + std::to_string(c.period) + ", dictionary " +
                 std::to_string(c.dictionary));
    std::string block = testing_support::random_bytes(c.period, 3);
    std::string data = block + block.substr(0, 100);
    std::string raw = testing_support::encode_test_stream(
        data, stream_properties(3, 0, 2, 1u << 16), StreamEnd::stored_size);
    for (unsigned lc : {3u, 8u}) {
      testing_support::Lzma1Properties p = stream_properties(lc, 0, 2, c.dictionary);
      std::string coded =
          lc == 3 ? raw
                  : testing_support::encode_test_stream(data, stream_properties(lc, 0, 2, 1u << 16),
                                                        StreamEnd::stored_size);
      EngineRun own = run_own_engine(p, data.size(), coded);
      EXPECT_EQ(own.outcome, c.taken ? RunOutcome::ended : RunOutcome::damaged) << "lc " << lc;
      if (lc == 3)
        expect_same(own, run_library_engine(p, data.size(), coded));
    }
  }
}

// The window is the smaller of the dictionary and the stored size.
TEST(Lzma1Engine, WindowIsBoundedByTheStoredSize) {
  NCompress::NLZMA::OwnEngine big(stream_properties(3, 0, 2, 1u << 26));
  ASSERT_TRUE(big.allocate_tables());
  ASSERT_EQ(big.start(10000), S_OK);
  EXPECT_EQ(big.window_size(), 10000u);
  NCompress::NLZMA::OwnEngine small(stream_properties(8, 4, 2, 1u << 16));
  ASSERT_TRUE(small.allocate_tables());
  ASSERT_EQ(small.start(1u << 20), S_OK);
  EXPECT_EQ(small.window_size(), 1u << 16);
  ASSERT_EQ(small.start(testing_support::kUnknownSize), S_OK);
  EXPECT_EQ(small.window_size(), 1u << 16);
  // Below the smallest window the dictionary field still allows 4 KiB.
  NCompress::NLZMA::OwnEngine tiny(stream_properties(0, 0, 0, 1));
  ASSERT_TRUE(tiny.allocate_tables());
  ASSERT_EQ(tiny.start(testing_support::kUnknownSize), S_OK);
  EXPECT_EQ(tiny.window_size(), 4096u);
}


// Streams that take each of the decoder's paths to its edges, handed over in
// pieces around the fast path's needs (64 input bytes, the 273 bytes of the
// longest match as room): a match that ends exactly at the output room, at
// the stored size or across the window's end; symbols split across input
// pieces; the end marker in the last bytes of the input. Every run gives the
// data, ends where the stream ends and, where the library reads the stream,
// agrees with the library given everything at once.
TEST(Lzma1Engine, PathEdges) {
  const std::string block = testing_support::random_bytes(300, 41);
  // 300 literals, then matches of 273 bytes and the rest, then input enough
  // for the fast path to go on through them.
  std::string repeated;
  for (int i = 0; i < 8; ++i)
    repeated += block;
  repeated += testing_support::random_bytes(500, 42);
  const std::string wrapping = // distances of nearly the 4 KiB window, past its end
      [] {
        std::string period = testing_support::random_bytes(4096, 43);
        std::string data;
        for (int i = 0; i < 5; ++i)
          data += period;
        return data + testing_support::sample_text(3000);
      }();
  const std::string text = testing_support::sample_text(20000) + std::string(600, 'r');
  struct Case {
    const char *what;
    const std::string &data;
    testing_support::Lzma1Properties properties;
    std::vector<Pieces> pieces;
  } cases[] = {
      {"match ending at the output room", repeated, stream_properties(3, 0, 2),
       {{0, 573}, {0, 572}, {0, 845}, {0, 300}, {0, 274}, {0, 273}, {0, 272}, {64, 573}, {1, 846}}},
      {"match ending at the window's end", wrapping, stream_properties(3, 0, 2, 4096),
       {{0, 0}, {0, 4096}, {0, 4112}, {0, 273}, {100, 4111}, {64, 4113}}},
      {"window's end, lc + lp above 4", wrapping, stream_properties(8, 4, 4, 4096),
       {{0, 0}, {0, 4112}, {65, 300}}},
      {"symbols split across input pieces", text, stream_properties(3, 0, 2),
       {{1, 0}, {2, 0}, {63, 0}, {64, 0}, {65, 0}, {127, 280}, {129, 1000}}},
      {"symbols split, lc + lp above 4", text, stream_properties(5, 2, 1),
       {{63, 0}, {65, 274}, {200, 273}}},
  };
  for (const Case &c : cases) {
    for (StreamEnd end : kEnds) {
      std::string raw = testing_support::encode_test_stream(c.data, c.properties, end);
      uint64_t size = stored_size_for(c.data, end);
      // Whole pieces, and input that ends exactly where the stream (and any
      // end marker) does, or in the middle of the last symbol.
      std::vector<Pieces> pieces = c.pieces;
      // Every room from below the longest match to past a few of them.
      if (&c.data == &repeated) {
        for (size_t out = 250; out <= 1200; ++out)
          pieces.push_back({0, out});
      }
      pieces.push_back({raw.size(), 0});
      pieces.push_back({raw.size() - 1, 0});
      pieces.push_back({raw.size() - 64, 0});
      EngineRun library;
      bool library_reads = c.properties.lc + c.properties.lp <= 4;
      if (library_reads) {
        library = run_library_engine(c.properties, size, raw);
        EXPECT_EQ(library.outcome, RunOutcome::ended);
      }
      for (const Pieces &p : pieces) {
        SCOPED_TRACE(std::string(c.what) + ", " + trace(c.properties, end) + ", pieces " +
                     std::to_string(p.in) + "/" + std::to_string(p.out));
        EngineRun own = run_own_engine(c.properties, size, raw, p);
        EXPECT_EQ(own.outcome, RunOutcome::ended);
        EXPECT_TRUE(own.output == c.data);
        EXPECT_EQ(own.consumed, raw.size());
        if (library_reads)
          expect_same(own, library);
      }
    }
  }
}

// The same streams cut one byte short at their end, and with one byte of
// their last 64 changed: the own decoder fails, or gives the same as the
// library, whether its fast path or the careful one meets the damage.
TEST(Lzma1Engine, DamageNearTheEnd) {
  const std::string data =
      testing_support::sample_text(30000) + testing_support::random_bytes(2000, 5);
  const testing_support::Lzma1Properties p = stream_properties(3, 0, 2);
  for (StreamEnd end : kEnds) {
    std::string raw = testing_support::encode_test_stream(data, p, end);
    uint64_t size = stored_size_for(data, end);
    for (size_t back = 1; back <= 64; back += 7) {
      std::string damaged = raw;
      damaged[raw.size() - back] = static_cast<char>(damaged[raw.size() - back] ^ 0x5a);
      for (const std::string &stream : {damaged, raw.substr(0, raw.size() - back)}) {
        EngineRun library = run_library_engine(p, size, stream);
        for (const Pieces &pieces : std::vector<Pieces>{{0, 0}, {64, 273}, {5, 7}}) {
          SCOPED_TRACE(trace(p, end) + ", byte " + std::to_string(back) + " from the end, pieces " +
                       std::to_string(pieces.in) + "/" + std::to_string(pieces.out));
          EngineRun own = run_own_engine(p, size, stream, pieces);
          EXPECT_STREQ(outcome_name(own.outcome), outcome_name(library.outcome));
          EXPECT_TRUE(own.output == library.output);
          // Where the stream is given up, what a decoder took of it is no answer.
          if (own.outcome != RunOutcome::damaged) {
            EXPECT_EQ(own.consumed, library.consumed);
          }
        }
      }
    }
  }
}

// What CDecoder gives on the own engine, which a program can choose for the
// streams the library reads (engine_choice.h): the same bytes, outcome and
// end of stream as on the library's, whole or damaged.
TEST(Lzma1Engine, DecoderGivesTheSameOnEitherEngine) {
  const std::string data = mixed_data();
  struct Outcome {
    HRESULT result;
    std::string output;
    uint64_t consumed;
    size_t unconsumed;
  };
  using NCompress::NLZMA::decoding_engine;
  auto decode = [](const std::string &file, decoding_engine engine) {
    engine_asked = engine;
    NCompress::NLZMA::CDecoder decoder;
    Outcome got{E_FAIL, "", 0, 0};
    if (decoder.SetDecoderProperties2(reinterpret_cast<const uint8_t *>(file.data()), 5) == S_OK) {
      CMyComPtr<ISequentialInStream> in(new MemoryInStream(file.substr(13) + "next stream"));
      MemoryOutStream *memory = new MemoryOutStream;
      CMyComPtr<ISequentialOutStream> out(memory);
      uint64_t size = testing_support::stored_size_at(file);
      got.result = decoder.Code(in, out, nullptr, &size, nullptr);
      got.output = memory->data();
      got.consumed = decoder.InputProcessed();
      got.unconsumed = decoder.UnconsumedSize();
    }
    engine_asked.reset();
    return got;
  };
  // The choice takes effect: the two engines ask for different memory.
  auto memory_on = [](const std::string &file, decoding_engine engine) {
    engine_asked = engine;
    uint64_t memory =
        NCompress::NLZMA::CDecoder::MemoryUsage(reinterpret_cast<const uint8_t *>(file.data()), 5);
    engine_asked.reset();
    return memory;
  };
  EXPECT_NE(memory_on(vizi_file("x", 7, false), decoding_engine::own),
            memory_on(vizi_file("x", 7, false), decoding_engine::library));
  for (int level : {1, 7}) {
    for (bool end_marker : {false, true}) {
      std::string file = vizi_file(data, level, end_marker);
      std::string damaged = file;
      damaged[file.size() / 2] = static_cast<char>(damaged[file.size() / 2] ^ 1);
      for (const std::string &f : {file, damaged}) {
        SCOPED_TRACE("level " + std::to_string(level) + (end_marker ? " marker" : " sized") +
                     (&f == &file ? "" : " damaged"));
        Outcome own = decode(f, decoding_engine::own);
        Outcome library = decode(f, decoding_engine::library);
        EXPECT_EQ(own.result, library.result);
        EXPECT_TRUE(own.output == library.output);
        // Where the stream is given up, what a decoder took of it is no answer.
        if (own.result == S_OK) {
          EXPECT_TRUE(own.output == data);
          EXPECT_EQ(own.consumed, library.consumed);
          EXPECT_EQ(own.unconsumed, library.unconsumed);
        }
      }
    }
  }
}

} // namespace
