// Files whose lc + lp is above 4, which the system library cannot decode and
// vizi's own decoder does: made by the tests' encoder, decompressed with
// unvizi, tested with -t, decoded as a filter and listed, end to end.
#include "support/lzma_files.h"
#include "support/program.h"
#include "support/test_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace testing_support;

namespace {

// One set of LZMA properties. The name is only for failure messages; the three numbers go to the
// encoder through stream_properties and show up again as lc/lp/pb in the listings.
struct Case {
  const char *name;
  unsigned lc, lp, pb;
};

// The sums of lc and lp are 12, 5 and 4: both values at their maximum, the first sum past the
// limit, and the limit itself. The tests below pick cases by index and the listings spell out
// their values, so a change of order or value must be carried over there.
const Case kCases[] = {{"lc 8 lp 4", 8, 4, 2}, {"lc 4 lp 1", 4, 1, 2}, {"lc 0 lp 4 pb 4", 0, 4, 4}};

// With the end marker alone the header holds no size, which is why -l prints "unknown" for such a
// file.
const StreamEnd kEnds[] = {StreamEnd::stored_size, StreamEnd::end_marker,
                           StreamEnd::stored_size_and_marker};

// Tests call this again for the expected output, so each call must give the same bytes. The parts
// add up to 60000 + 5000 + 2000 + 9000 = 76000, the size written out in the listing test.
std::string data() {
  return sample_text(60000) + random_bytes(5000, 11) + std::string(2000, ' ') + sample_text(9000);
}

std::string file_of(const Case &c, StreamEnd end) {
  return make_test_file(data(), stream_properties(c.lc, c.lp, c.pb), end);
}

std::string label(const Case &c, StreamEnd end) {
  return std::string(c.name) + (end == StreamEnd::stored_size  ? ", stored size"
                                : end == StreamEnd::end_marker ? ", end marker"
                                                               : ", size and marker");
}

TEST(WideContexts, UnviziRestoresTheFile) {
  for (const Case &c : kCases) {
    for (StreamEnd end : kEnds) {
      SCOPED_TRACE(label(c, end));
      // A fresh directory for each combination, so that the exact listing below sees nothing from
      // an earlier round.
      ScratchDir dir;
      write_file(dir / "text.lzma", file_of(c, end));
      RunOptions options = in_dir(dir);
      options.program = "unvizi";
      options.argv0 = "unvizi";
      RunResult r = run_program({"text.lzma"}, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // Only "text" may remain: the suffix is dropped and the compressed input removed.
      EXPECT_EQ(listing(dir.path()), std::set<std::string>{"text"});
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 76000 bytes.
      EXPECT_TRUE(read_file(dir / "text") == data());
    }
  }
}

TEST(WideContexts, TestAndFilter) {
  for (const Case &c : kCases) {
    for (StreamEnd end : kEnds) {
      SCOPED_TRACE(label(c, end));
      ScratchDir dir;
      std::string file = file_of(c, end);
      write_file(dir / "text.lzma", file);
      RunResult t = run_program({"-t", "text.lzma"}, in_dir(dir));
      EXPECT_EQ(t.status, 0);
      EXPECT_EQ(t.err, "");
      EXPECT_EQ(t.out, "");
      // Testing must neither write "text" nor remove its input.
      EXPECT_EQ(listing(dir.path()), std::set<std::string>{"text.lzma"});

      // Without a file name, -d reads standard input and writes to standard output.
      RunOptions options = in_dir(dir);
      options.stdin_data = file;
      RunResult d = run_program({"-d"}, options);
      EXPECT_EQ(d.status, 0);
      EXPECT_EQ(d.err, "");
      EXPECT_TRUE(d.out == data());
    }
  }
}

// Streams of both decoders one after the other in one file: each hands what
// follows its end to the next.
TEST(WideContexts, StreamsOfBothDecodersInOneFile) {
  // The sums of lc and lp run 12, 3, 4, 5, so the limit of 4 is crossed in both directions. The
  // ends differ too: the first stream stops at its marker, the next two by their size alone, the
  // last has both.
  std::string file = file_of(kCases[0], StreamEnd::end_marker) +
                     make_test_file("between", stream_properties(3, 0, 2), StreamEnd::stored_size) +
                     file_of(kCases[2], StreamEnd::stored_size) +
                     file_of(kCases[1], StreamEnd::stored_size_and_marker);
  ScratchDir dir;
  RunOptions options = in_dir(dir);
  options.stdin_data = file;
  RunResult r = run_program({"-d"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == data() + "between" + data() + data());
}

// Damage is found as in any other file: the message, status 1, no output left.
TEST(WideContexts, DamagedFilesFail) {
  std::string file = file_of(kCases[0], StreamEnd::stored_size);
  // The header still promises 76000 bytes, so the input runs out before the stream is complete.
  std::string truncated = file.substr(0, file.size() - 10);
  std::string flipped = file;
  // Flips one bit in the middle. The format carries no checksum, so this has to show up in the
  // decoding itself.
  flipped[file.size() / 2] = static_cast<char>(flipped[file.size() / 2] ^ 0x10);
  for (const std::string *damaged : {&truncated, &flipped}) {
    SCOPED_TRACE(damaged == &truncated ? "truncated" : "flipped");
    ScratchDir dir;
    write_file(dir / "text.lzma", *damaged);
    RunResult r = run_program({"-d", "text.lzma"}, in_dir(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizi: Decoder error\n");
    // The input is kept and no partly written "text" stays behind.
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"text.lzma"});
  }
}

// Zero bytes after a stream are ignored, so padding gives the compressed column a
// round figure whatever the test encoder writes.
std::string padded(const std::string &file, size_t size) {
  // The size must be larger than the file: the subtraction below is unsigned and would wrap round
  // to a huge count.
  EXPECT_LT(file.size(), size);
  return file + std::string(size - file.size(), '\0');
}

TEST(WideContexts, ListedFromTheHeaderAndByDecoding) {
  ScratchDir dir;
  write_file(dir / "a.lzma", padded(file_of(kCases[0], StreamEnd::stored_size), 60000));
  write_file(dir / "b.lzma", padded(file_of(kCases[1], StreamEnd::end_marker), 60000));
  write_file(dir / "c.lzma", padded(file_of(kCases[2], StreamEnd::stored_size_and_marker), 60000));
  RunResult plain = run_program({"-l", "a.lzma", "b.lzma", "c.lzma"}, in_dir(dir));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  // The ratio is the space saved, here with the padding counted: 1 - 60000 / 76000 = 21.05%, shown
  // as 21.1%. One unknown size makes the total size and ratio unknown as well, while the
  // compressed sizes still add up.
  EXPECT_EQ(plain.out, "  compressed  uncompressed   ratio  dictionary  lc/lp/pb  name\n"
                       "       60000         76000   21.1%      64 KiB     8/4/2  a.lzma\n"
                       "       60000       unknown       -      64 KiB     4/1/2  b.lzma\n"
                       "       60000         76000   21.1%      64 KiB     0/4/4  c.lzma\n"
                       "      180000       unknown       -                        (totals)\n");
  // -lv gives the ratio of the streams alone and says what follows them.
  const size_t a = file_of(kCases[0], StreamEnd::stored_size).size(),
               b = file_of(kCases[1], StreamEnd::end_marker).size(),
               c = file_of(kCases[2], StreamEnd::stored_size_and_marker).size();
  RunResult verbose = run_program({"-lv", "a.lzma", "b.lzma", "c.lzma"}, in_dir(dir));
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err, "");
  // Decoding gives b.lzma its size too, so the total is 3 * 76000 = 228000. The compressed column
  // keeps the padded 60000, but the ratios use a, b and c, and the zeros left over, 60000 - a for
  // the first file, are reported after the name.
  EXPECT_EQ(verbose.out,
            "  streams  compressed  uncompressed   ratio  dictionary  lc/lp/pb    check  name\n"
            "        1       60000         76000" + ratio_column(a, 76000) +
            "      64 KiB     8/4/2  decodes  a.lzma" + bytes_after(60000, a) + "\n" +
            "        1       60000         76000" + ratio_column(b, 76000) +
            "      64 KiB     4/1/2  decodes  b.lzma" + bytes_after(60000, b) + "\n" +
            "        1       60000         76000" + ratio_column(c, 76000) +
            "      64 KiB     0/4/4  decodes  c.lzma" + bytes_after(60000, c) + "\n" +
            "        3      180000        228000" + ratio_column(a + b + c, 228000) +
            "                                 (totals)\n");
  // The extra parentheses keep the macro from taking the commas in the braces as argument
  // separators.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.lzma", "b.lzma", "c.lzma"}));
}

} // namespace
