// The own encoder's block driver: what it writes decodes to the input on both
// decoders for every setting, block boundary and way the input arrives; the
// bytes are the same for every number of threads; stream failures come back.
#include "codec/lzma1_encoder.h"
#include "codec/lzma_encoder.h"
#include "support/address_limit.h"
#include "support/engine_runs.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using lzma1::encoder_settings;
using lzma1::match_finder_kind;
using testing_support::MemoryInStream;
using testing_support::MemoryOutStream;

struct Encoded {
  HRESULT result;
  std::string stream;
};

Encoded encode(const std::string &data, const encoder_settings &settings, uint32_t threads,
               size_t read_piece = 0) {
  MemoryInStream *memory_in = new MemoryInStream(data);
  memory_in->chunk = read_piece;
  CMyComPtr<ISequentialInStream> in(memory_in);
  MemoryOutStream *memory_out = new MemoryOutStream;
  CMyComPtr<ISequentialOutStream> out(memory_out);
  HRESULT result = lzma1::encode_stream(settings, threads, in, out);
  return {result, memory_out->data()};
}

// The stream decodes to `data` with the own decoder and, for lc + lp up to 4,
// the library's, with its size stored or (end marker) unknown.
void expect_round_trip(const std::string &data, const encoder_settings &settings,
                       const std::string &stream) {
  testing_support::Lzma1Properties properties;
  properties.lc = settings.model.lc;
  properties.lp = settings.model.lp;
  properties.pb = settings.model.pb;
  properties.dictionary_size = settings.window;
  uint64_t size = settings.end_marker ? testing_support::kUnknownSize : data.size();
  testing_support::Pieces pieces;
  pieces.max_output = data.size() + 1;
  testing_support::EngineRun own = testing_support::run_own_engine(properties, size, stream, pieces);
  EXPECT_EQ(own.outcome, testing_support::RunOutcome::ended);
  EXPECT_TRUE(own.output == data) << "own decoder: " << own.output.size() << " of " << data.size();
  EXPECT_EQ(own.consumed, stream.size());
  if (settings.model.lc + settings.model.lp <= 4) {
    testing_support::EngineRun library =
        testing_support::run_library_engine(properties, size, stream, pieces);
    EXPECT_EQ(library.outcome, testing_support::RunOutcome::ended);
    EXPECT_TRUE(library.output == data) << "library: " << library.output.size();
    EXPECT_EQ(library.consumed, stream.size());
  }
}

// Text, runs, random bytes and near-repeats: every kind of item appears.
std::string mixed(size_t size, unsigned seed) {
  std::string data = testing_support::sample_text(size / 2);
  std::mt19937 random(seed);
  while (data.size() < size) {
    switch (random() % 4) {
    case 0: data += testing_support::random_bytes(1 + random() % 3000, seed + static_cast<unsigned>(data.size())); break;
    case 1: data.append(1 + random() % 600, static_cast<char>(random())); break;
    default: {
      size_t from = random() % data.size();
      std::string copy = data.substr(from, 1 + random() % 2000);
      if (!copy.empty())
        copy[random() % copy.size()] ^= 1;
      data += copy;
    }
    }
  }
  data.resize(size);
  return data;
}

class SmallBlocks : public testing::Test {
protected:
  void SetUp() override { lzma1::set_block_size_for_tests(64 << 10); }
  void TearDown() override { lzma1::set_block_size_for_tests(0); }
};

std::string describe(const encoder_settings &s) {
  static const char *const kFinders[] = {"hc3", "hc4", "bt2", "bt3", "bt4"};
  return "lc " + std::to_string(s.model.lc) + " lp " + std::to_string(s.model.lp) + " pb " +
         std::to_string(s.model.pb) + " window " + std::to_string(s.window) + " mf " +
         kFinders[static_cast<int>(s.finder)] + " nice " + std::to_string(s.nice) + " depth " +
         std::to_string(s.depth) + (s.end_marker ? " end marker" : "");
}

TEST_F(SmallBlocks, RoundTripsAcrossSettingsAndSizes) {
  std::string data = mixed(300000, 5);
  std::mt19937 generator(17);
  auto random = [&] { return static_cast<uint32_t>(generator()); };
  const size_t sizes[] = {0, 1, 2, 3, 273, 4096, 65535, 65536, 65537, 131072 + 5, 300000};
  for (int round = 0; round < 40; ++round) {
    encoder_settings s;
    s.model.lc = random() % 9;
    s.model.lp = random() % 5;
    s.model.pb = random() % 5;
    s.window = round % 3 == 0 ? 4096 : 4096u << (random() % 8);
    s.finder = static_cast<match_finder_kind>(random() % 5);
    s.nice = 2 + random() % 272;
    s.depth = random() % 3 == 0 ? 1 + random() % 50 : 0;
    s.end_marker = random() % 2 == 0;
    size_t size = sizes[round % (sizeof sizes / sizeof sizes[0])];
    std::string input = data.substr(0, size);
    SCOPED_TRACE(describe(s) + " size " + std::to_string(size));
    Encoded one = encode(input, s, 1, 1 + random() % 70000);
    ASSERT_EQ(one.result, S_OK);
    expect_round_trip(input, s, one.stream);
  }
}

TEST_F(SmallBlocks, TheSameBytesForEveryNumberOfThreads) {
  std::string data = mixed(1000000, 9);
  for (match_finder_kind finder : {match_finder_kind::hc4, match_finder_kind::bt4}) {
    encoder_settings s;
    s.finder = finder;
    s.window = 1u << 16;
    s.nice = 64;
    SCOPED_TRACE(describe(s));
    Encoded one = encode(data, s, 1);
    ASSERT_EQ(one.result, S_OK);
    expect_round_trip(data, s, one.stream);
    for (uint32_t threads : {2u, 3u, 16u}) {
      for (int run = 0; run < 3; ++run) {
        Encoded many = encode(data, s, threads, run == 0 ? 0 : 1000 + 7777 * run);
        ASSERT_EQ(many.result, S_OK);
        EXPECT_TRUE(many.stream == one.stream) << threads << " threads, run " << run;
      }
    }
  }
}

// With the input's size known one thread holds only the window and a little
// read-ahead; the parse sees the same bytes, so the stream is the same as
// that of a block at a time and that of several threads.
TEST_F(SmallBlocks, AKnownSizeGivesTheSameBytes) {
  std::string data = mixed(700000, 12);
  std::mt19937 generator(23);
  auto random = [&] { return static_cast<uint32_t>(generator()); };
  const size_t sizes[] = {0, 1, 5000, 65535, 65536, 65537, 200000, 196608, 700000};
  for (int round = 0; round < 18; ++round) {
    encoder_settings s;
    s.model.lc = random() % 5;
    s.model.lp = random() % 3;
    s.model.pb = random() % 5;
    s.window = 4096u << (random() % 7);
    s.finder = static_cast<match_finder_kind>(random() % 5);
    s.fast = random() % 2 == 0;
    s.nice = 2 + random() % 272;
    s.end_marker = random() % 2 == 0;
    std::string input = data.substr(0, sizes[round % (sizeof sizes / sizeof sizes[0])]);
    SCOPED_TRACE(describe(s) + " size " + std::to_string(input.size()));
    Encoded whole = encode(input, s, 1);
    ASSERT_EQ(whole.result, S_OK);
    s.input_size = input.size();
    Encoded sliding = encode(input, s, 1, 1 + random() % 70000);
    ASSERT_EQ(sliding.result, S_OK);
    EXPECT_TRUE(sliding.stream == whole.stream);
    Encoded many = encode(input, s, 3);
    ASSERT_EQ(many.result, S_OK);
    EXPECT_TRUE(many.stream == whole.stream);
    expect_round_trip(input, s, sliding.stream);
  }
}

// A size that turns out wrong (the input grew or shrank on its way) still
// gives a stream of the input as it came: shorter by a byte, by much, ending
// in the middle of a block after the parse has begun, at a block's end, and
// longer by a byte or by blocks.
TEST(Lzma1Encoder, AWrongSizeStillGivesTheInput) {
  lzma1::set_block_size_for_tests(1 << 20);
  const std::string data = mixed((2u << 20) + 600000, 31);
  const uint64_t size = data.size();
  const uint64_t sizes[] = {0, 100, size - 1, size + 1, size + 300000, uint64_t{3} << 20,
                            uint64_t{2} << 20, (uint64_t{1} << 20) + 500001, 70000};
  std::mt19937 generator(8);
  int round = 0;
  for (uint64_t wrong : sizes) {
    encoder_settings s;
    s.window = round % 2 == 0 ? 1u << 16 : (1u << 18) + 12345;
    s.finder = round % 3 == 0 ? match_finder_kind::hc4 : match_finder_kind::bt4;
    s.fast = round % 3 == 0;
    s.end_marker = round % 2 == 1;
    s.input_size = wrong;
    ++round;
    SCOPED_TRACE(describe(s) + " told " + std::to_string(wrong));
    Encoded e = encode(data, s, 1, 1 + generator() % 100000);
    ASSERT_EQ(e.result, S_OK);
    expect_round_trip(data, s, e.stream);
  }
  lzma1::set_block_size_for_tests(0);
}

TEST(Lzma1Encoder, AKnownSizeTakesLessMemoryOnOneThread) {
  encoder_settings s;
  s.window = 1u << 23;
  uint64_t whole = lzma1::encoder_memory(s, 1);
  s.input_size = uint64_t{1} << 30;
  uint64_t sliding = lzma1::encoder_memory(s, 1);
  // The finder and the window stay; the block and its copy go.
  EXPECT_LT(sliding + lzma1::block_size(s) - (1u << 20), whole);
  EXPECT_LT(lzma1::encoder_read_ahead(s, 1), uint64_t{2} << 20);
  EXPECT_EQ(lzma1::encoder_memory(s, 4), [&] {
    s.input_size = lzma1::kUnknownInputSize;
    return lzma1::encoder_memory(s, 4);
  }());
}

// Blocks parsed ahead keep their items packed until their turn: repeats from
// megabytes back, long and short, come through them as they do on one thread.
TEST(Lzma1Encoder, FarRepeatsThroughBlocksParsedAhead) {
  lzma1::set_block_size_for_tests(2 << 20);
  std::string noise = testing_support::random_bytes(5 << 20, 21);
  std::string data = noise;
  std::mt19937 random(4);
  while (data.size() < (11u << 20)) {
    size_t from = random() % (noise.size() - 70000);
    data.append(noise, from, 2 + random() % 60000);
    data += static_cast<char>(random());
  }
  encoder_settings s;
  s.window = 1u << 23;
  s.finder = match_finder_kind::hc4;
  s.nice = 273;
  s.depth = 8;
  Encoded one = encode(data, s, 1);
  Encoded three = encode(data, s, 3);
  lzma1::set_block_size_for_tests(0);
  ASSERT_EQ(one.result, S_OK);
  ASSERT_EQ(three.result, S_OK);
  EXPECT_TRUE(one.stream == three.stream);
  EXPECT_LT(one.stream.size(), size_t{6} << 20);
  expect_round_trip(data, s, three.stream);
}

// A block of exactly the block size, and one byte either side of it.
TEST_F(SmallBlocks, InputsAroundTheBlockSize) {
  std::string data = mixed(3 * (64 << 10) + 2, 3);
  encoder_settings s;
  s.window = 1u << 15;
  for (size_t size : {size_t{64 << 10} - 1, size_t{64 << 10}, size_t{64 << 10} + 1,
                      size_t{128 << 10}, size_t{192 << 10} + 1})
    for (uint32_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      std::string input = data.substr(0, size);
      Encoded e = encode(input, s, threads);
      ASSERT_EQ(e.result, S_OK);
      expect_round_trip(input, s, e.stream);
    }
}

TEST(Lzma1Encoder, ReadAndWriteFailuresComeBack) {
  std::string data = mixed(200000, 1);
  encoder_settings s;
  for (uint32_t threads : {1u, 4u}) {
    {
      MemoryInStream *memory_in = new MemoryInStream(data);
      memory_in->fail_after = 100000;
      CMyComPtr<ISequentialInStream> in(memory_in);
      CMyComPtr<ISequentialOutStream> out(new MemoryOutStream);
      EXPECT_EQ(lzma1::encode_stream(s, threads, in, out), testing_support::kStreamFailure);
    }
    {
      CMyComPtr<ISequentialInStream> in(new MemoryInStream(data));
      MemoryOutStream *memory_out = new MemoryOutStream;
      memory_out->fail_after = 10;
      CMyComPtr<ISequentialOutStream> out(memory_out);
      EXPECT_EQ(lzma1::encode_stream(s, threads, in, out), testing_support::kStreamFailure);
    }
    {
      // Short writes are repeated for the rest.
      CMyComPtr<ISequentialInStream> in(new MemoryInStream(data));
      MemoryOutStream *memory_out = new MemoryOutStream;
      memory_out->max_write = 7;
      CMyComPtr<ISequentialOutStream> out(memory_out);
      EXPECT_EQ(lzma1::encode_stream(s, threads, in, out), S_OK);
      expect_round_trip(data, s, memory_out->data());
    }
  }
}

} // namespace

namespace {

PROPVARIANT ui4(uint32_t value) {
  PROPVARIANT v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

using NCompress::NLZMA::CEncoder;
using NCompress::NLZMA::encoding_engine;

// Tables that cannot be had are E_OUTOFMEMORY with nothing written, on one
// thread or several.
TEST(Lzma1Encoder, NoMemoryIsOutOfMemoryWithNothingWritten) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
#endif
  for (uint32_t threads : {1u, 3u}) {
    EXPECT_TRUE(testing_support::in_small_address_space([threads] {
      CEncoder encoder;
      PROPID id = NCoderPropID::kDictionarySize;
      PROPVARIANT value = ui4(1u << 26);
      if (encoder.SetCoderProperties(&id, &value, 1) != S_OK)
        return false;
      encoder.SetEngine(encoding_engine::own);
      encoder.SetThreads(threads);
      CMyComPtr<MemoryInStream> in(new MemoryInStream(std::string(100000, 'a')));
      CMyComPtr<MemoryOutStream> out(new MemoryOutStream);
      HRESULT r = encoder.Code(in, out, nullptr, nullptr, nullptr);
      return r == E_OUTOFMEMORY && out->data().empty();
    })) << threads << " threads: expected E_OUTOFMEMORY with nothing written";
  }
}

// The engine asked for, but windows above the own engine's largest go to the
// library's; the own engine's memory grows with its threads, the library's
// does not.
TEST(Lzma1Encoder, EngineChoiceAndMemory) {
  CEncoder encoder;
  EXPECT_EQ(encoder.Engine(), encoding_engine::library);
  uint64_t library = encoder.MemoryUsage();
  encoder.SetThreads(4);
  EXPECT_EQ(encoder.MemoryUsage(), library);
  encoder.SetEngine(encoding_engine::own);
  EXPECT_EQ(encoder.Engine(), encoding_engine::own);
  uint64_t four = encoder.MemoryUsage();
  encoder.SetThreads(1);
  uint64_t one = encoder.MemoryUsage();
  EXPECT_LT(one, four);
  PROPID id = NCoderPropID::kDictionarySize;
  PROPVARIANT value = ui4(NCompress::NLZMA::kOwnLargestWindow);
  ASSERT_EQ(encoder.SetCoderProperties(&id, &value, 1), S_OK);
  EXPECT_EQ(encoder.Engine(), encoding_engine::own);
  value = ui4(NCompress::NLZMA::kOwnLargestWindow + 1);
  ASSERT_EQ(encoder.SetCoderProperties(&id, &value, 1), S_OK);
  EXPECT_EQ(encoder.Engine(), encoding_engine::library);
  // A small input's window is small (decision 26), and the own engine takes it.
  encoder.SetInputSizeHint(1000);
  EXPECT_EQ(encoder.Engine(), encoding_engine::own);
  uint8_t properties[5];
  encoder.CodingProperties(properties);
  EXPECT_EQ(properties[1] | properties[2] << 8 | properties[3] << 16 | properties[4] << 24, 4096);
}

} // namespace
