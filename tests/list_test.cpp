// -l / --list: the table for files of known and unknown size, several streams,
// damaged and foreign files and standard input, with and without -v, compared
// byte for byte; cells wider than their columns; the status; nothing changed
// on disk.
#include "support/address_limit.h"
#include "support/lzma_files.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const std::string kArgv0 = "vizi";
const std::string kHeading =
    "  compressed  uncompressed   ratio  dictionary  lc/lp/pb  name\n";
const std::string kVerboseHeading =
    "  streams  compressed  uncompressed   ratio  dictionary  lc/lp/pb    check  name\n";

// Zero bytes after a stream are ignored by decoders, so padding a stream to a
// round size makes the compressed column independent of the encoder's output.
std::string padded(const std::string &stream, size_t size) {
  EXPECT_LT(stream.size(), size);
  return stream + std::string(size - stream.size(), '\0');
}

// A command line as a trace shows it.
std::string joined(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &arg : args)
    line += (line.empty() ? "" : " ") + arg;
  return line;
}

class List : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string ten = sample_text(10000), five = sample_text(5000);
    known_ = compress_named(ten);
    piped_ = compress_piped(ten).size();
    five_ = compress_named(five).size();
    firmware_ = compress_named(ten, {"--encoder=lc=1,lp=2,pb=2,dict=1536KiB"}).size();
    write_file(dir_ / "known.lzma", padded(known_, 2000));
    write_file(dir_ / "unknown.lzma", padded(compress_piped(ten), 2000));
    write_file(dir_ / "two.lzma", padded(known_ + compress_named(five), 4000));
    write_file(dir_ / "firmware.lzma",
               padded(compress_named(ten, {"--encoder=lc=1,lp=2,pb=2,dict=1536KiB"}), 2000));
    write_file(dir_ / "cut.lzma", known_.substr(0, 100));
    write_file(dir_ / "zero.lzma", compress_named(""));
    write_file(dir_ / "empty", "");
    write_file(dir_ / "short.lzma", known_.substr(0, 12));
    write_file(dir_ / "text.txt", "This is a text file, not compressed at all.\n");
    // Headers that no encoder writes but that decode: a dictionary of
    // 5,000,000 bytes, and one of 5 MiB after the first stream.
    write_file(dir_ / "odd.lzma", with_dictionary(padded(known_, 2000), 5000000));
    write_file(dir_ / "odd-cut.lzma", with_dictionary(known_.substr(0, 100), 5000000));
    write_file(dir_ / "mib.lzma",
               padded(known_ + with_dictionary(compress_named(five), 5u << 20), 4000));
    before_ = snapshot();
  }

  // Every name under the directory with what it is.
  std::map<std::string, std::string> snapshot() const { return tree_of(dir_.path()); }

  // d/      a-link -> known.lzma  fifo  known.lzma  plain.txt  sub/
  // d/sub/  b.lzma  c-link -> b.lzma
  void make_tree() {
    for (const char *sub : {"d", "d/sub"})
      ASSERT_EQ(::mkdir((dir_ / sub).c_str(), 0755), 0);
    ASSERT_EQ(::symlink("known.lzma", (dir_ / "d/a-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ / "d/fifo").c_str(), 0644), 0);
    write_file(dir_ / "d/known.lzma", read_file(dir_ / "known.lzma"));
    write_file(dir_ / "d/plain.txt", read_file(dir_ / "text.txt"));
    write_file(dir_ / "d/sub/b.lzma", padded(compress_named(sample_text(5000)), 2000));
    ASSERT_EQ(::symlink("b.lzma", (dir_ / "d/sub/c-link").c_str()), 0);
    before_ = snapshot();
  }

  RunResult list(const std::vector<std::string> &args, RunOptions options = {}) {
    options.argv0 = kArgv0;
    options.cwd = dir_.path();
    RunResult r = run_program(args, options);
    EXPECT_TRUE(snapshot() == before_) << "the directory changed";
    return r;
  }

  // A command line and what it must print and end with.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };

  void expect_listings(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(joined(c.args));
      RunResult r = list(c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
    }
  }

  ScratchDir dir_;
  std::string known_;
  // The sizes of the other streams of the files above.
  size_t piped_ = 0, five_ = 0, firmware_ = 0;
  std::map<std::string, std::string> before_;
};

TEST_F(List, HeadersOnly) {
  RunResult r = list({"-l", "known.lzma", "unknown.lzma", "two.lzma", "empty", "short.lzma",
                      "text.txt", "firmware.lzma", "cut.lzma", "zero.lzma"});
  EXPECT_EQ(r.out,
            kHeading +
            "        2000         10000   80.0%       8 MiB     3/0/2  known.lzma\n"
            "        2000       unknown       -       8 MiB     3/0/2  unknown.lzma\n"
            "        4000         10000   60.0%       8 MiB     3/0/2  two.lzma\n"
            "        2000         10000   80.0%    1536 KiB     1/2/2  firmware.lzma\n"
            "         100         10000   99.0%       8 MiB     3/0/2  cut.lzma\n"
            "          18             0    0.0%       8 MiB     3/0/2  zero.lzma\n"
            "       10118       unknown       -                        (totals)\n");
  EXPECT_EQ(r.err, "vizi: empty: not in .lzma format\n"
                   "vizi: short.lzma: not in .lzma format\n"
                   "vizi: text.txt: not in .lzma format\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(List, DecodingEveryStream) {
  RunResult r = list({"-lv", "known.lzma", "unknown.lzma", "two.lzma", "cut.lzma", "zero.lzma",
                      "firmware.lzma"});
  EXPECT_EQ(r.out,
            kVerboseHeading +
            "        1        2000         10000" + ratio_column(known_.size(), 10000) +
            "       8 MiB     3/0/2  decodes  known.lzma" + bytes_after(2000, known_.size()) + "\n" +
            "        1        2000         10000" + ratio_column(piped_, 10000) +
            "       8 MiB     3/0/2  decodes  unknown.lzma" + bytes_after(2000, piped_) + "\n" +
            "        2        4000         15000" + ratio_column(known_.size() + five_, 15000) +
            "       8 MiB     3/0/2  decodes  two.lzma" + bytes_after(4000, known_.size() + five_) + "\n" +
            "        -         100             -       -       8 MiB     3/0/2  damaged  cut.lzma\n"
            "        1          18             0    0.0%       8 MiB     3/0/2  decodes  zero.lzma\n"
            "        1        2000         10000" + ratio_column(firmware_, 10000) +
            "    1536 KiB     1/2/2  decodes  firmware.lzma" + bytes_after(2000, firmware_) + "\n" +
            "        -       10118             -       -                                 (totals)\n");
  EXPECT_EQ(r.err, "vizi: cut.lzma: Decoder error\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(List, IntactFilesListCleanly) {
  RunResult r = list({"--list", "--verbose", "known.lzma", "two.lzma"});
  EXPECT_EQ(r.out,
            kVerboseHeading +
            "        1        2000         10000" + ratio_column(known_.size(), 10000) +
            "       8 MiB     3/0/2  decodes  known.lzma" + bytes_after(2000, known_.size()) + "\n" +
            "        2        4000         15000" + ratio_column(known_.size() + five_, 15000) +
            "       8 MiB     3/0/2  decodes  two.lzma" + bytes_after(4000, known_.size() + five_) + "\n" +
            "        3        6000         25000" +
            ratio_column(2 * known_.size() + five_, 25000) +
            "                                 (totals)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // One file: no totals.
  r = list({"-l", "two.lzma"});
  EXPECT_EQ(r.out, kHeading +
                   "        4000         10000   60.0%       8 MiB     3/0/2  two.lzma\n");
  EXPECT_EQ(r.status, 0);
}

// -v lists a file intact exactly when -t passes it, for the same reason.
TEST_F(List, VerboseAgreesWithTest) {
  for (const char *name : {"known.lzma", "unknown.lzma", "two.lzma", "cut.lzma", "zero.lzma",
                           "firmware.lzma", "short.lzma", "text.txt", "odd.lzma",
                           "odd-cut.lzma", "mib.lzma"}) {
    SCOPED_TRACE(name);
    RunResult listed = list({"-lv", name});
    RunResult tested = list({"-t", name});
    EXPECT_EQ(listed.status, tested.status);
    EXPECT_EQ(listed.out.find("damaged") == std::string::npos && listed.status == 0,
              tested.status == 0);
  }
  RunResult listed = list({"-lv", "cut.lzma"});
  RunResult tested = list({"-t", "cut.lzma"});
  EXPECT_EQ(listed.err, "vizi: cut.lzma: Decoder error\n");
  EXPECT_EQ(tested.err, "vizi: Decoder error\n");
}

// A header that no encoder writes is refused without -v; with -v, which
// decodes as -t does, the file is listed when it decodes. One that does not
// decode either is no .lzma file.
TEST_F(List, VerboseListsWhatDecodes) {
  expect_listings({
      {{"-l", "odd.lzma", "mib.lzma"},
       kHeading + "        4000         10000   60.0%       8 MiB     3/0/2  mib.lzma\n",
       "vizi: odd.lzma: not in .lzma format\n", 1},
      {{"-lv", "odd.lzma", "mib.lzma"},
       kVerboseHeading +
           "        1        2000         10000" + ratio_column(known_.size(), 10000) +
           "   5000000 B     3/0/2  decodes  odd.lzma" + bytes_after(2000, known_.size()) + "\n" +
           "        2        4000         15000" + ratio_column(known_.size() + five_, 15000) +
           "       8 MiB     3/0/2  decodes  mib.lzma" + bytes_after(4000, known_.size() + five_) + "\n" +
           "        3        6000         25000" +
           ratio_column(2 * known_.size() + five_, 25000) +
           "                                 (totals)\n",
       "", 0},
      {{"-lv", "odd-cut.lzma", "text.txt"},
       "",
       "vizi: odd-cut.lzma: not in .lzma format\n"
       "vizi: text.txt: not in .lzma format\n",
       1},
  });
  EXPECT_EQ(list({"-t", "odd.lzma", "mib.lzma"}).status, 0);
}

// Bytes after the last stream (padding, a signature, too few for a header)
// are ignored by decoding; -lv, which finds where the streams end, gives the
// ratio of the streams and says how many bytes follow them. Without -v the
// ratio is over the whole file, the streams' end being unknown.
TEST(ListTrailing, RatioOfTheStreamsAndTheBytesAfter) {
  ScratchDir dir;
  const std::string empty = compress_named("");
  write_file(dir / "padded.lzma", padded(empty, 1000));
  write_file(dir / "signed.lzma", empty + "signed by the build, 1");
  write_file(dir / "byte.lzma", empty + "x");
  write_file(dir / "exact.lzma", empty);
  RunResult r = run_program({"-lv", "padded.lzma", "signed.lzma", "byte.lzma", "exact.lzma"},
                            in_dir(dir));
  EXPECT_EQ(r.out,
            kVerboseHeading +
            "        1        1000             0    0.0%       8 MiB     3/0/2  decodes  padded.lzma"
            "  (982 bytes after the last stream)\n"
            "        1          40             0    0.0%       8 MiB     3/0/2  decodes  signed.lzma"
            "  (22 bytes after the last stream)\n"
            "        1          19             0    0.0%       8 MiB     3/0/2  decodes  byte.lzma"
            "  (1 byte after the last stream)\n"
            "        1          18             0    0.0%       8 MiB     3/0/2  decodes  exact.lzma\n"
            "        4        1077             0    0.0%                                 (totals)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // A small stream padded far: negative over the file, positive for the stream.
  const std::string small = compress_named(sample_text(100));
  ASSERT_LT(small.size(), 100u);
  write_file(dir / "small.lzma", padded(small, 1000));
  r = run_program({"-l", "small.lzma"}, in_dir(dir));
  EXPECT_EQ(r.out, kHeading + "        1000           100 -900.0%       8 MiB     3/0/2  small.lzma\n");
  r = run_program({"-lv", "small.lzma"}, in_dir(dir));
  EXPECT_EQ(r.out, kVerboseHeading + "        1        1000           100" +
                       ratio_column(small.size(), 100) +
                       "       8 MiB     3/0/2  decodes  small.lzma" + bytes_after(1000, small.size()) +
                       "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(List, StandardInput) {
  const std::string one =
      kHeading +
      "        4000         10000   60.0%       8 MiB     3/0/2  (stdin)\n";
  // A pipe is read to its end for the size; a file has it.
  RunOptions piped;
  piped.stdin_data = read_file(dir_ / "two.lzma");
  RunResult r = list({"-l"}, piped);
  EXPECT_EQ(r.out, one);
  EXPECT_EQ(r.status, 0);
  RunOptions redirected;
  redirected.stdin_file = dir_ / "two.lzma";
  r = list({"-l", "-"}, redirected);
  EXPECT_EQ(r.out, one);
  EXPECT_EQ(r.status, 0);
  r = list({"-lv"}, piped);
  EXPECT_EQ(r.out,
            kVerboseHeading +
            "        2        4000         15000" + ratio_column(known_.size() + five_, 15000) +
            "       8 MiB     3/0/2  decodes  (stdin)" + bytes_after(4000, known_.size() + five_) + "\n");
  EXPECT_EQ(r.status, 0);
  RunOptions text;
  text.stdin_data = "plain text on a pipe\n";
  r = list({"-l"}, text);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vizi: (stdin): not in .lzma format\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(List, FilesThatCannotBeRead) {
  ::mkdir((dir_ / "folder").c_str(), 0700);
  before_ = snapshot();
  RunResult r = list({"-l", "missing.lzma", "folder", "known.lzma"});
  EXPECT_EQ(r.out, kHeading +
                   "        2000         10000   80.0%       8 MiB     3/0/2  known.lzma\n");
  EXPECT_EQ(r.err, "vizi: missing.lzma: No such file or directory\n"
                   "vizi: folder: Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// A named operand that is no regular file (a device here; a FIFO in
// input_swap_test.cpp) is refused as the other modes refuse it, never read to
// no end (status 2); standard input may be anything readable (StandardInput).
TEST_F(List, DevicesAreRefused) {
  expect_listings({
      {{"-l", "/dev/null", "/dev/zero", "known.lzma"},
       kHeading + "        2000         10000   80.0%       8 MiB     3/0/2  known.lzma\n",
       "vizi: /dev/null: doesn't exist or is not a regular file\n"
       "vizi: /dev/zero: doesn't exist or is not a regular file\n",
       2},
      {{"-lv", "/dev/zero"}, "", "vizi: /dev/zero: doesn't exist or is not a regular file\n", 2},
  });
}

// A window that cannot be had says nothing of the file: -lv fails on it as -t
// does, "Cannot allocate memory", and does not list it (status 1), whether
// its header is one an encoder writes or not; the other files are listed.
TEST_F(List, WindowThatCannotBeHadIsNoDamage) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  const std::string wide = compress_piped(sample_text(1000), {"--encoder=dict=1536MiB"});
  write_file(dir_ / "wide.lzma", wide);
  write_file(dir_ / "widest.lzma", with_dictionary(wide, 0xFFFFFFFF));
  before_ = snapshot();
  RunOptions small;
  small.address_limit = 256l << 20;
  RunResult r = list({"-lv", "wide.lzma", "known.lzma", "widest.lzma"}, small);
  EXPECT_EQ(r.out,
            kVerboseHeading +
            "        1        2000         10000" + ratio_column(known_.size(), 10000) +
            "       8 MiB     3/0/2  decodes  known.lzma" + bytes_after(2000, known_.size()) + "\n");
  EXPECT_EQ(r.err, "vizi: wide.lzma: Cannot allocate memory\n"
                   "vizi: widest.lzma: Cannot allocate memory\n");
  EXPECT_EQ(r.status, 1);
  for (const char *name : {"wide.lzma", "widest.lzma"}) {
    r = list({"-t", name}, small);
    EXPECT_EQ(r.err, "vizi: Cannot allocate memory\n");
    EXPECT_EQ(r.status, 1);
  }
}

// A dictionary field of 0 is shown as its bytes; only -v, which decodes the
// file, lists it at all.
TEST_F(List, DictionaryOfZeroIsShownInBytes) {
  // Decoders take a window of 4 KiB at least: the data fits in it.
  const std::string stream = compress_named(sample_text(1000));
  write_file(dir_ / "none.lzma", with_dictionary(padded(stream, 500), 0));
  before_ = snapshot();
  expect_listings({
      {{"-lv", "none.lzma"},
       kVerboseHeading + "        1         500          1000" + ratio_column(stream.size(), 1000) +
           "         0 B     3/0/2  decodes  none.lzma" + bytes_after(500, stream.size()) + "\n",
       "", 0},
      {{"-l", "none.lzma"}, "", "vizi: none.lzma: not in .lzma format\n", 1},
  });
}

// With -r a directory is listed file by file in the walk's order, each under
// its path, through the walk's directory handles: a link in it is never
// followed and is skipped with the other modes' message, as is anything else
// that is not a regular file (status 2); a file that cannot be listed is an
// error as ever (status 1), which stands over a skip. An operand is opened
// by its name, a link followed.
TEST_F(List, RecursiveListsEveryFileWalked) {
  make_tree();
  const std::string refused_link =
      ": cowardly refusing to work on symbolic link (use --force to force encoding or decoding)\n";
  const std::string skipped = "vizi: d/a-link" + refused_link +
                              "vizi: d/fifo: doesn't exist or is not a regular file\n"
                              "vizi: d/plain.txt: not in .lzma format\n"
                              "vizi: d/sub/c-link" + refused_link;
  expect_listings({
      {{"-l", "-r", "d", "known.lzma"},
       kHeading +
           "        2000         10000   80.0%       8 MiB     3/0/2  d/known.lzma\n"
           "        2000          5000   60.0%       8 MiB     3/0/2  d/sub/b.lzma\n"
           "        2000         10000   80.0%       8 MiB     3/0/2  known.lzma\n"
           "        6000         25000   76.0%                        (totals)\n",
       skipped, 1},
      {{"-lv", "-r", "d"},
       kVerboseHeading +
           "        1        2000         10000" + ratio_column(known_.size(), 10000) +
           "       8 MiB     3/0/2  decodes  d/known.lzma" + bytes_after(2000, known_.size()) + "\n" +
           "        1        2000          5000" + ratio_column(five_, 5000) +
           "       8 MiB     3/0/2  decodes  d/sub/b.lzma" + bytes_after(2000, five_) + "\n" +
           "        2        4000         15000" + ratio_column(known_.size() + five_, 15000) +
           "                                 (totals)\n",
       skipped, 1},
      {{"-l", "-r", "d/sub"},
       kHeading + "        2000          5000   60.0%       8 MiB     3/0/2  d/sub/b.lzma\n",
       "vizi: d/sub/c-link" + refused_link, 2},
      {{"-l", "-r", "d/a-link"},
       kHeading + "        2000         10000   80.0%       8 MiB     3/0/2  d/a-link\n", "", 0},
      {{"-l", "d/sub"}, "", "vizi: d/sub: Is a directory\n", 1},
  });
}

TEST_F(List, TerminalIsNotRead) {
  RunOptions tty;
  tty.stdin_tty = true;
  RunResult r = list({"-l"}, tty);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: compressed data not read from a terminal. Use -f to force decompression.\n"
                   "vizi: For help, type: vizi -h\n");
}

TEST_F(List, OutputThatCannotBeWritten) {
  RunOptions full;
  full.stdout_file = "/dev/full";
  RunResult r = list({"-l", "known.lzma"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing to stdout\n");
}

// Options that write files do nothing to a listing: it never touches a file.
TEST_F(List, OtherOptionsChangeNothingOnDisk) {
  RunResult r = list({"-l", "-f", "-c", "-S", ".x", "known.lzma", "text.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHeading +
                   "        2000         10000   80.0%       8 MiB     3/0/2  known.lzma\n");
}

// A cell as wide as its column or wider keeps one blank before it and moves
// the rest of its row right; the other rows keep their widths.
TEST(ListColumns, WideCellsNeverTouch) {
  ScratchDir dir;
  // One byte takes more room packed: a ratio of eight characters.
  write_file(dir / "one.lzma", padded(compress_named("A"), 20));
  // A header that gives 2^64 - 2 bytes: twenty digits. Without a stream, but
  // only -l reads it.
  const std::string huge = with_size(compress_named("").substr(0, 13), UINT64_MAX - 1);
  write_file(dir / "huge.lzma", huge);
  // Twelve digits of compressed size, from a sparse file; no size given.
  write_file(dir / "sparse.lzma", compress_piped("").substr(0, 13));
  ASSERT_EQ(::truncate((dir / "sparse.lzma").c_str(), 100000000000), 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l", "one.lzma"},
       kHeading + "          20             1 -1900.0%       8 MiB     3/0/2  one.lzma\n"},
      {{"-lv", "one.lzma"},
       kVerboseHeading + "        1          20             1" +
           ratio_column(compress_named("A").size(), 1) +
           "       8 MiB     3/0/2  decodes  one.lzma  (1 byte after the last stream)\n"},
      {{"-l", "huge.lzma"},
       kHeading + "          13 18446744073709551614  100.0%       8 MiB     3/0/2  huge.lzma\n"},
      // Two such sizes add up past 64 bits: their sum is not known.
      {{"-l", "huge.lzma", "huge.lzma"},
       kHeading + "          13 18446744073709551614  100.0%       8 MiB     3/0/2  huge.lzma\n" +
           "          13 18446744073709551614  100.0%       8 MiB     3/0/2  huge.lzma\n" +
           "          26       unknown       -                        (totals)\n"},
      {{"-l", "sparse.lzma", "one.lzma"},
       kHeading +
           " 100000000000       unknown       -       8 MiB     3/0/2  sparse.lzma\n"
           "          20             1 -1900.0%       8 MiB     3/0/2  one.lzma\n"
           " 100000000020       unknown       -                        (totals)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run_program(c.args, in_dir(dir));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// A directory that cannot be read is reported where it stands, as with the
// other modes, and the listing goes on; it makes the status 2.
TEST(ListRecursive, UnreadableDirectoryIsReported) {
  ScratchDir dir;
  for (const char *sub : {"top", "top/locked"})
    ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
  write_file(dir / "top/locked/hidden.lzma", compress_named("hidden\n"));
  write_file(dir / "top/z.lzma", padded(compress_named(sample_text(10000)), 2000));
  RunOptions options = in_dir(dir);
  if (::geteuid() == 0) {
    // Root reads any directory: run as nobody, owner of all but the lock.
    for (const char *path : {"", "/top", "/top/z.lzma"})
      ASSERT_EQ(::chown((dir.path() + path).c_str(), 65534, 65534), 0) << path;
    options.uid = 65534;
    options.gid = 65534;
  }
  ASSERT_EQ(::chmod((dir / "top/locked").c_str(), 0), 0);
  RunResult r = run_program({"-l", "-r", "top"}, options);
  ::chmod((dir / "top/locked").c_str(), 0755);
  EXPECT_EQ(r.out, kHeading +
                       "        2000         10000   80.0%       8 MiB     3/0/2  top/z.lzma\n");
  EXPECT_EQ(r.err, "vizi: top/locked: cannot read directory: Permission denied\n");
  EXPECT_EQ(r.status, 2);
}

} // namespace
