// -T and the own encoder (decision 29): one input alone gets every thread -T
// gives, and the file written is the same bytes for every -T, on an input of
// several of the encoder's blocks; it decodes back and the input is removed
// only after the stream was verified.
#include "codec/lzma1_encoder.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Text with random stretches: a little over two of the encoder's smallest
// blocks, which -1's 64 KiB window gets.
std::string several_blocks() {
  std::string data = sample_text(1 << 20);
  std::mt19937 random(3);
  std::string out;
  while (out.size() < 2 * lzma1::kSmallestBlock + (3u << 20)) {
    size_t from = random() % (data.size() - 70000);
    out.append(data, from, 1000 + random() % 60000);
    out += random_bytes(100 + random() % 3000, static_cast<unsigned>(out.size()));
  }
  return out;
}

struct Written {
  RunResult run;
  std::string file;
  std::set<std::string> left;
};

Written compress_with(const std::string &data, const std::vector<std::string> &options) {
  ScratchDir dir;
  write_file(dir / "input", data);
  std::vector<std::string> args = options;
  args.push_back("input");
  Written w;
  w.run = run_program(args, in_dir(dir));
  w.left = listing(dir.path());
  if (exists(dir / "input.lzma"))
    w.file = read_file(dir / "input.lzma");
  return w;
}

TEST(EncoderThreads, TheSameFileForEveryThreadCount) {
  const std::string data = several_blocks();
  std::string first;
  for (const char *threads : {"1", "2", "16", "0"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    Written w = compress_with(data, {"-1", "--encoder=engine=own", "-T", threads});
    EXPECT_EQ(w.run.status, 0);
    EXPECT_EQ(w.run.err, "");
    EXPECT_EQ(w.left, std::set<std::string>{"input.lzma"});
    ASSERT_GT(w.file.size(), 13u);
    if (first.empty()) {
      first = w.file;
      RunOptions back;
      back.program = "unvizi";
      back.stdin_data = w.file;
      RunResult r = run_program({}, back);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == data) << r.out.size() << " bytes back";
    } else {
      EXPECT_TRUE(w.file == first);
    }
  }
}

// Filter mode is one input too.
TEST(EncoderThreads, FilterModeGivesTheSameStream) {
  const std::string data = several_blocks();
  RunOptions one, many;
  one.stdin_data = many.stdin_data = data;
  RunResult a = run_program({"-1", "--encoder=engine=own", "-T", "1"}, one);
  RunResult b = run_program({"-1", "--encoder=engine=own", "-T", "8"}, many);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.err, "");
  EXPECT_GT(a.out.size(), 13u);
  EXPECT_TRUE(a.out == b.out);
}

} // namespace
