// The progress line: shown on a terminal for a run that lasts, cleared before
// the status line, and never seen by scripts.
#include "support/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Standard input that arrives in two parts with a pause between them longer
// than the time after which progress is shown.
RunResult run_with_slow_input(bool stderr_tty, const std::string &output_path,
                              const std::string &data) {
  RunOptions options;
  options.stderr_tty = stderr_tty;
  options.stdout_file = output_path;
  options.feed_stdin = [&](int fd) {
    write_all(fd, data.substr(0, data.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    write_all(fd, data.substr(data.size() / 2));
  };
  return run_program({"-v"}, options);
}

} // namespace

TEST(Progress, ShownAndClearedOnTerminal) {
  ScratchDir dir;
  std::string data = random_bytes(200000, 3);
  RunResult r = run_with_slow_input(true, dir / "out.lzma", data);
  ASSERT_EQ(r.status, 0) << r.err;
  // The terminal shows the line being drawn, then erased, then the status line.
  size_t drawn = r.err.find("\r-: ");
  ASSERT_NE(drawn, std::string::npos) << r.err;
  size_t cleared = r.err.rfind("\r\x1b[K");
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_LT(drawn, cleared);
  EXPECT_NE(r.err.find("KiB/s"), std::string::npos) << r.err;
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(r.err.substr(cleared), "\r\x1b[K-:\t encoded successfully\r\n");

  RunOptions decode;
  decode.stdin_file = dir / "out.lzma";
  RunResult back = run_program({"-d"}, decode);
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(back.out, data);
}

TEST(Progress, AbsentWithoutTerminal) {
  ScratchDir dir;
  RunResult r = run_with_slow_input(false, dir / "out.lzma", random_bytes(200000, 4));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "-:\t encoded successfully\n");
}

TEST(Progress, AbsentWithoutVerbose) {
  ScratchDir dir;
  write_file(dir / "f", sample_text(1000));
  RunOptions options;
  options.cwd = dir.path();
  options.stderr_tty = true;
  RunResult r = run_program({"-k", "f"}, options);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
