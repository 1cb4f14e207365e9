// Faults of the world around the program, end to end: the output's file system
// filling up at a chosen byte, standard output that cannot be written, standard
// input and named inputs that fail to read. Each case checks the message, the
// exit status, that no partial output is left behind and that the input is kept.
#include "support/address_limit.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Failures are named for the side that failed.
const std::string kWriteFailed = "Write error while encoding";
const std::string kReadFailed = "Read error";

// Text and bytes that do not compress, so that the compressed stream is long
// and its writes can be cut anywhere.
std::string mixed_data(size_t size) {
  return sample_text(size / 2) + random_bytes(size - size / 2, 11);
}

struct FsizeCase {
  long limit;
  const char *message;
};

void PrintTo(const FsizeCase &c, std::ostream *os) { *os << "limit " << c.limit; }

class FullDiskCompress : public ::testing::TestWithParam<FsizeCase> {};

TEST_P(FullDiskCompress, ReportsRemovesOutputKeepsInput) {
  ScratchDir dir;
  std::string data = mixed_data(40000);
  write_file(dir / "input", data);
  RunOptions options = in_dir(dir);
  options.fsize_limit = GetParam().limit;
  RunResult r = run_program({"input"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("vizi: ") + GetParam().message + "\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input"});
  EXPECT_TRUE(read_file(dir / "input") == data) << "content changed";
}

// Up to 13 bytes the header does not fit; from there on the stream does not:
// either way the output is what failed.
INSTANTIATE_TEST_SUITE_P(
    Limits, FullDiskCompress,
    ::testing::Values(FsizeCase{0, "Write error while encoding"},
                      FsizeCase{1, "Write error while encoding"},
                      FsizeCase{4, "Write error while encoding"},
                      FsizeCase{5, "Write error while encoding"},
                      FsizeCase{6, "Write error while encoding"},
                      FsizeCase{12, "Write error while encoding"},
                      FsizeCase{13, "Write error while encoding"},
                      FsizeCase{14, "Write error while encoding"},
                      FsizeCase{1000, "Write error while encoding"},
                      FsizeCase{10000, "Write error while encoding"}));

TEST(FullDiskCompress, OneByteShortOfTheWholeFile) {
  ScratchDir dir;
  std::string data = mixed_data(40000);
  std::string packed = compress_named(data);
  write_file(dir / "input", data);
  RunOptions options = in_dir(dir);
  options.fsize_limit = static_cast<long>(packed.size()) - 1;
  RunResult r = run_program({"input"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: " + kWriteFailed + "\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input"});

  // And exactly the file's size is enough.
  options.fsize_limit = static_cast<long>(packed.size());
  r = run_program({"input"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
  EXPECT_TRUE(read_file(dir / "input.lzma") == packed) << "content changed";
}

class FullDiskDecompress : public ::testing::TestWithParam<long> {};

TEST_P(FullDiskDecompress, ReportsRemovesOutputKeepsInput) {
  ScratchDir dir;
  // Many of the decoder's output blocks, so that a limit can fall after some
  // were written, on a block boundary or inside a block.
  static const std::string packed = compress_named(mixed_data(2600000), {"-1"});
  write_file(dir / "input.lzma", packed);
  RunOptions options = in_dir(dir);
  options.fsize_limit = GetParam();
  RunResult r = run_program({"-d", "input.lzma"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Write error while decoding\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
  EXPECT_TRUE(read_file(dir / "input.lzma") == packed) << "content changed";
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskDecompress,
                         ::testing::Values(0L, 1L, 13L, 65536L, 1048575L, 1048576L,
                                           1500000L, 2599999L));

// Several inputs on a file system that fills up during the second: the first
// is done, the second's partial output is removed, the third is not touched.
TEST(FullDisk, StopsAtTheInputThatDoesNotFit) {
  ScratchDir dir;
  std::string small = sample_text(2000);
  std::string large = random_bytes(50000, 3);
  write_file(dir / "a", small);
  write_file(dir / "b", large);
  write_file(dir / "c", small);
  RunOptions options = in_dir(dir);
  options.fsize_limit = 10000;
  RunResult r = run_program({"a", "b", "c"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: " + kWriteFailed + "\n");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.lzma", "b", "c"}));
  EXPECT_TRUE(read_file(dir / "a.lzma") == compress_named(small)) << "content changed";
  EXPECT_TRUE(read_file(dir / "b") == large) << "content changed";
  EXPECT_TRUE(read_file(dir / "c") == small) << "content changed";
}

// Standard output that fails: /dev/full (every write fails) and a descriptor 1
// closed at start (the program then holds /dev/null open for reading there).
struct StdoutCase {
  const char *name;
  bool closed;         // closed at start, otherwise /dev/full
  bool decompress;
  bool named;          // a named input with -c, otherwise standard input
  const char *message;
};

void PrintTo(const StdoutCase &c, std::ostream *os) { *os << c.name; }

class BadStdout : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(BadStdout, Reports) {
  const StdoutCase &c = GetParam();
  ScratchDir dir;
  std::string data = mixed_data(30000);
  std::string input = c.decompress ? compress_named(data) : data;
  std::string name = c.decompress ? "input.lzma" : "input";
  write_file(dir / name, input);
  RunOptions options = in_dir(dir);
  if (c.closed)
    options.close_stdout = true;
  else
    options.stdout_file = "/dev/full";
  std::vector<std::string> args;
  if (c.decompress)
    args.push_back("-d");
  if (c.named) {
    args.push_back("-c");
    args.push_back(name);
  } else {
    options.stdin_file = dir / name;
  }
  RunResult r = run_program(args, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("vizi: ") + c.message + "\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{name});
  EXPECT_TRUE(read_file(dir / name) == input) << "content changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStdout,
    ::testing::Values(
        StdoutCase{"full_compress_stdin", false, false, false, "Write error while encoding"},
        StdoutCase{"full_compress_named", false, false, true, "Write error while encoding"},
        StdoutCase{"full_decompress_stdin", false, true, false, "Write error while decoding"},
        StdoutCase{"full_decompress_named", false, true, true, "Write error while decoding"},
        StdoutCase{"closed_compress_stdin", true, false, false, "Write error while encoding"},
        StdoutCase{"closed_compress_named", true, false, true, "Write error while encoding"},
        StdoutCase{"closed_decompress_stdin", true, true, false, "Write error while decoding"},
        StdoutCase{"closed_decompress_named", true, true, true, "Write error while decoding"}),
    [](const ::testing::TestParamInfo<StdoutCase> &param_info) {
      return std::string(param_info.param.name);
    });

// A directory as standard input: it opens, but every read fails (EISDIR).
TEST(BadStdin, CompressingWritesTheHeaderThenFails) {
  ScratchDir dir;
  RunOptions options = in_dir(dir);
  options.stdin_file = dir.path();
  RunResult r = run_program({}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: " + kReadFailed + "\n");
  // What was written before the failure stays written: the header only.
  EXPECT_EQ(hex(r.out), "5D 00 00 80 00 FF FF FF FF FF FF FF FF");
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(BadStdin, DecompressingFailsAtTheHeader) {
  for (const char *mode : {"-d", "-t"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    RunOptions options = in_dir(dir);
    options.stdin_file = dir.path();
    RunResult r = run_program({mode}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizi: Read error\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(listing(dir.path()).empty());
  }
}

// A named input that opens as a regular file but fails to read: the program's
// own /proc/self/mem, read at offset 0 (never mapped), fails with EIO. It is
// reached through a symbolic link so that the output is a file of ours.
bool proc_mem_usable() {
  return ::access("/proc/self/mem", R_OK) == 0;
}

TEST(UnreadableNamedInput, Compressing) {
  if (!proc_mem_usable())
    GTEST_SKIP() << "no /proc/self/mem here";
  ScratchDir dir;
  ASSERT_EQ(::symlink("/proc/self/mem", (dir / "input").c_str()), 0);
  RunResult r = run_program({"-f", "input"}, in_dir(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: " + kReadFailed + "\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input"});
}

TEST(UnreadableNamedInput, Decompressing) {
  if (!proc_mem_usable())
    GTEST_SKIP() << "no /proc/self/mem here";
  for (const char *mode : {"-d", "-t"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    ASSERT_EQ(::symlink("/proc/self/mem", (dir / "input.lzma").c_str()), 0);
    RunResult r = run_program({mode, "-f", "input.lzma"}, in_dir(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizi: Read error\n");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
  }
}

TEST(UnreadableNamedInput, ToStandardOutput) {
  if (!proc_mem_usable())
    GTEST_SKIP() << "no /proc/self/mem here";
  ScratchDir dir;
  RunResult r = run_program({"-c", "/proc/self/mem"}, in_dir(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: " + kReadFailed + "\n");
  EXPECT_EQ(r.out.size(), 13u);  // the header went out before the first read
  r = run_program({"-dc", "/proc/self/mem"}, in_dir(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Read error\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(listing(dir.path()).empty());
}

// Too few descriptors: whatever cannot be had (a directory of the walk, an
// input, an output, a spool, /dev/null for -t) is named for the limit, never
// as a missing file or a bare "Cannot open". Every limit from one that leaves
// nothing to one that leaves enough for some of the tree.
TEST(DescriptorLimit, FailuresSayTooManyOpenFiles) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  // Nor descriptors: the sanitizers' runtimes need some of their own (to
  // check memory through a pipe before reading it), which these limits take.
  GTEST_SKIP() << "the sanitizers need descriptors that the limits do not leave";
#endif
  ScratchDir dir;
  std::string path;
  for (const char *sub : {"plain", "/a", "/b", "/c", "/d", "/e"}) {
    path += sub;
    ASSERT_EQ(::mkdir((dir / path).c_str(), 0755), 0);
    write_file(dir / (path + "/file"), sample_text(3000));
  }
  ASSERT_EQ(::system(("cp -R " + dir / "plain" + " " + dir / "packed").c_str()), 0);
  ASSERT_EQ(run_program({"-r", "packed"}, in_dir(dir)).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"-r", "-k", "plain"}, {"-c", "-r", "plain"},        {"-c", "-T", "4", "-r", "plain"},
      {"-t", "-r", "packed"}, {"-d", "-k", "-r", "packed"}, {"-lv", "-r", "packed"}};
  const std::string reason = ": Too many open files";
  int named = 0;
  for (const std::vector<std::string> &command : commands) {
    for (long limit = 4; limit <= 14; ++limit) {
      SCOPED_TRACE(testing::Message() << command[0] << " " << command[1] << " limit " << limit);
      RunOptions options = in_dir(dir);
      options.descriptor_limit = limit;
      RunResult r = run_program(command, options);
      EXPECT_EQ(r.signal, 0);
      size_t start = 0;
      for (size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.err.substr(start, end - start);
        EXPECT_TRUE(line.size() > reason.size() &&
                    line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
            << line;
        ++named;
      }
      EXPECT_EQ(start, r.err.size()) << "a line without its end";
      EXPECT_EQ(r.status == 0, r.err.empty()) << r.err;
      // Outputs of -k and -d -k that were not finished are not left.
      ASSERT_EQ(::system(("find " + dir.path() + " -name '.*.*' -type f | grep -q . && exit 1;"
                          " find " + dir / "packed" + " -type f ! -name '*.lzma' -delete;"
                          " find " + dir / "plain" + " -name '*.lzma' -delete")
                             .c_str()),
                0)
          << "a temporary file was left";
    }
  }
  EXPECT_GT(named, 0);
}

} // namespace

// A regular file whose length cannot be found: /proc/self/status opens, reads
// and is seekable from the start, but not from its end. A file compressed from
// it must be decodable when the run reports success (or the run must fail).
TEST(UnknownLengthNamedInput, GivesADecodableFileOrFails) {
  if (::access("/proc/self/status", R_OK) != 0)
    GTEST_SKIP() << "no /proc/self/status here";
  ScratchDir dir;
  ASSERT_EQ(::symlink("/proc/self/status", (dir / "input").c_str()), 0);
  RunResult r = run_program({"-f", "input"}, in_dir(dir));
  if (r.status != 0) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"input"});
    return;
  }
  ASSERT_EQ(listing(dir.path()), std::set<std::string>{"input.lzma"});
  RunResult d = run_program({"-dc", "input.lzma"}, in_dir(dir));
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_NE(d.out.find("Name:"), std::string::npos) << d.out;
}
