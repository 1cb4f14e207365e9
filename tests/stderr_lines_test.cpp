// Every line on standard error leaves in one write, built whole first, so
// that the lines of processes sharing it (xargs -P, a build's jobs) never
// tear: standard error is a socket that keeps each write apart, and every
// path that says something is taken once.
#include "support/program.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// One run of the program: its arguments and how its standard streams are set up. The table below
// fills the members by position, so their order here and in each row must agree.
struct Case {
  std::vector<std::string> args;
  long descriptor_limit = -1;
  bool stdin_tty = false;
  bool stdout_tty = false;
  std::string stdout_file;
};

// Names a case in failure output. A space goes in only once the line holds something, so {"-l",
// "missing"} gives "-l missing" and {"-S", ""} keeps a trailing space.
std::string joined(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &arg : args)
    line += (line.empty() ? "" : " ") + arg;
  return line;
}

TEST(StandardError, EveryLineIsOneWrite) {
  ScratchDir dir;
  write_file(dir / "a", sample_text(5000));
  write_file(dir / "b", sample_text(7000));
  write_file(dir / "text", "not compressed at all\n");
  const std::string packed = compress_named(sample_text(10000));
  write_file(dir / "a.lzma", packed);
  write_file(dir / "cut.lzma", packed.substr(0, 100));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  std::string deep = "deep";
  // The path grows after the body has run, so a parent exists before its child: deep, deep/d and
  // so on, eight nested directories with one f.lzma in each.
  for (int i = 0; i < 8; ++i, deep += "/d") {
    ASSERT_EQ(::mkdir((dir / deep).c_str(), 0755), 0);
    write_file(dir / (deep + "/f.lzma"), packed);
  }
  const std::vector<Case> cases = {
      {{"--no-such-option"}, -1, false, false, ""},
      {{"-S", ""}, -1, false, false, ""},
      {{"--format=xz"}, -1, false, false, ""},
      {{"--encoder=lc=9"}, -1, false, false, ""},
      {{"-v", "-k", "a", "missing", "folder", "a.lzma", "-"}, -1, false, false, ""},
      {{"-T", "4", "-v", "-k", "a", "b", "missing", "folder"}, -1, false, false, ""},
      {{"-d", "-v", "-k", "cut.lzma", "a.lzma"}, -1, false, false, ""},
      {{"-t", "-v", "cut.lzma", "text"}, -1, false, false, ""},
      {{"-l", "missing", "text", "cut.lzma", "folder", "/dev/null"}, -1, false, false, ""},
      {{"-lv", "cut.lzma", "text", "a.lzma"}, -1, false, false, ""},
      {{"-lr", "deep"}, 7, false, false, ""},
      {{"-t", "-r", "deep"}, 7, false, false, ""},
      {{"-k", "a"}, 4, false, false, ""},
      {{"-l"}, -1, true, false, ""},
      {{"-d"}, -1, true, false, ""},
      {{"-c", "a"}, -1, false, true, ""},
      {{"-V"}, -1, false, false, "/dev/full"},
  };
  // The runs share one directory, so files an earlier case leaves behind are there for the later
  // ones.
  for (const Case &c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunOptions options = in_dir(dir);
    options.stderr_writes = true;
    options.descriptor_limit = c.descriptor_limit;
    options.stdin_tty = c.stdin_tty;
    options.stdout_tty = c.stdout_tty;
    options.stdout_file = c.stdout_file;
    RunResult r = run_program(c.args, options);
    EXPECT_NE(r.err, "");  // the case says something
    std::string all;
    for (const std::string &written : r.err_writes) {
      // A line sent in pieces fails here, since its first piece lacks the newline: "vizi: "
      // followed by "text\n" is two writes, and the first ends in a space. Several whole lines in
      // one write pass.
      EXPECT_TRUE(!written.empty() && written.back() == '\n') << "a write of \"" << written << "\"";
      all += written;
    }
    EXPECT_EQ(all, r.err);
  }
}

} // namespace
