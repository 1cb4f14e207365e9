// The whole run in filter mode, through the built program: start-up with odd
// descriptors and signal dispositions, the terminal refusals, the codec, the
// failure rule, the verbose line and the end-of-run checks.
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const std::string kArgv0 = "./tools/../vizi";  // shown unshortened in every message

RunOptions with_argv0(const std::string &argv0 = kArgv0) {
  RunOptions options;
  options.argv0 = argv0;
  return options;
}

std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args)
    text += (text.empty() ? "" : " ") + ("'" + arg + "'");
  return text.empty() ? "(none)" : text;
}

// Compresses data as a filter, the way the tests' fixtures are made.
bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A field of /proc/<pid>/status, such as "SigCgt", as a signal bit mask.
uint64_t signal_mask(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
  ADD_FAILURE() << "no " << field << " for process " << pid;
  return 0;
}

bool has_signal(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1; }

std::string readlink_text(const std::string &path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Polls for a condition about a child process, with a bound so that a program
// that never gets there fails the test instead of hanging it.
template <typename Condition> bool poll_until(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

// Kills the child if it is still running after a generous time: a program that
// wrongly reads a terminal nobody types on would otherwise hang the suite.
class Watchdog {
public:
  void watch(pid_t pid) {
    thread_ = std::thread([this, pid] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; }))
        return;
      siginfo_t info{};
      // Only a child that is neither reaped nor a zombie yet is killed.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0) {
        fired_ = true;
        ::kill(pid, SIGKILL);
      }
    });
  }
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
      thread_.join();
    return fired_;
  }
  ~Watchdog() { stop(); }

private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
};

// The test's own side of the pseudo-terminal that run_program opened for the
// child; the helper keeps it open while the child runs. Writing to it types.
int pty_master_fd() {
  for (int fd = 3; fd < 1024; ++fd) {
    std::string target = readlink_text("/proc/self/fd/" + std::to_string(fd));
    if (target == "/dev/ptmx" || target == "/dev/pts/ptmx")
      return fd;
  }
  return -1;
}

std::string refusal(const std::string &argv0, bool compressing) {
  return argv0 +
         (compressing
              ? ": compressed data not written to a terminal. Use -f to force compression.\n"
              : ": compressed data not read from a terminal. Use -f to force decompression.\n") +
         argv0 + ": For help, type: " + argv0 + " -h\n";
}

std::string crlf(const std::string &text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n')
      shown += '\r';
    shown += c;
  }
  return shown;
}

// --- Filter mode ------------------------------------------------------------

TEST(FilterMode, CompressDecompressAndTestRoundTrip) {
  const std::string inputs[] = {"", "x", sample_text(200000), random_bytes(70000, 11)};
  for (const std::string &data : inputs) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    RunOptions options;
    options.stdin_data = data;
    RunResult packed = run_program({}, options);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    ASSERT_GE(packed.out.size(), 13u);
    // Standard input has no known size: the header says so.
    EXPECT_EQ(hex(packed.out.substr(5, 8)), "FF FF FF FF FF FF FF FF");

    options.stdin_data = packed.out;
    for (const auto &args : std::vector<std::vector<std::string>>{{"-d"}, {"-t"}, {"-dc"}}) {
      SCOPED_TRACE("args " + joined(args));
      RunResult back = run_program(args, options);
      EXPECT_EQ(back.status, 0) << back.err;
      EXPECT_EQ(back.err, "");
      // A test run on standard input writes the decoded data to standard output.
      EXPECT_TRUE(back.out == data) << "decoded " << back.out.size() << " bytes";
    }
  }
}

TEST(FilterMode, DashAloneIsFilterMode) {
  std::string data = sample_text(5000);
  std::string reference = compress_piped(data);
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"-"}, {"-", "-"}, {"-c", "-"}, {"-z", "-"}}) {
    SCOPED_TRACE("args " + joined(args));
    RunOptions options;
    options.stdin_data = data;
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference);
  }
  RunOptions options;
  options.stdin_data = reference;
  RunResult back = run_program({"-d", "-"}, options);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, data);
}

TEST(FilterMode, VerboseLineNamesStandardInput) {
  std::string data = "verbose filter data";
  std::string packed = compress_piped(data);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool compressed_input;
    std::string err;
  };
  const Case cases[] = {
      {"vizi", {"-v"}, false, "-:\t encoded successfully\n"},
      {"vizi", {"-vv"}, false, "-:\t encoded successfully\n"},
      {"vizi", {"-v", "-"}, false, "-:\t encoded successfully\n"},
      {"vizi", {"-v", "-c"}, false, "-:\t encoded successfully\n"},
      {"vizi", {"-v", "-q"}, false, ""},
      {"vizi", {"-v", "-d"}, true, "-:\t decoded successfully\n"},
      {"vizi", {"-v", "-t"}, true, "-:\t decoded successfully\n"},
      {"unvizi", {"-v"}, true, "-:\t decoded successfully\n"},
      {"vizicat", {"--verbose"}, true, "-:\t decoded successfully\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program + " " + joined(c.args));
    RunOptions options;
    options.program = c.program;
    options.stdin_data = c.compressed_input ? packed : data;
    RunResult r = run_program(c.args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.compressed_input ? data : packed);
  }
}

TEST(FilterMode, EmptyArgumentVectorWorks) {
  for (const std::string &data : {std::string(), sample_text(3000)}) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    RunOptions options;
    options.empty_argv = true;
    options.stdin_data = data;
    RunResult r = run_program({}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, compress_piped(data));
  }
}

// The kernel may start such a process with one empty argument instead of none;
// either way the messages name the program "vizi" rather than nobody.
TEST(FilterMode, EmptyArgumentVectorNamesTheProgramVizi) {
  RunOptions tty;
  tty.empty_argv = true;
  tty.stdout_tty = true;
  RunResult refused = run_program({}, tty);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, refusal("vizi", true));
}

// --- Terminals --------------------------------------------------------------

TEST(Terminal, CompressedDataIsNeitherWrittenToNorReadFromATerminal) {
  struct Case {
    std::string program;
    std::string argv0;
    std::vector<std::string> args;
    bool compressing;  // else decompressing, standard input a terminal
  };
  const Case cases[] = {
      {"vizi", kArgv0, {}, true},
      {"vizi", kArgv0, {"-z"}, true},
      {"vizi", kArgv0, {"-c", "-k", "-v"}, true},
      {"vizi", kArgv0, {"-"}, true},
      {"vizi", kArgv0, {"-d"}, false},
      {"vizi", kArgv0, {"-d", "-v", "-"}, false},
      {"unvizi", "/usr/bin/unvizi", {}, false},
      {"vizicat", "vizicat", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv0 + " " + joined(c.args));
    RunOptions options = with_argv0(c.argv0);
    options.program = c.program;
    if (c.compressing) {
      options.stdout_tty = true;
      options.stdin_data = "never compressed";
    } else {
      options.stdin_tty = true;
    }
    Watchdog watchdog;
    options.while_running = [&](pid_t pid) { watchdog.watch(pid); };
    RunResult r = run_program(c.args, options);
    ASSERT_FALSE(watchdog.stop()) << "the program waited for terminal input";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal(c.argv0, c.compressing));
    EXPECT_EQ(r.out, "");
  }
}

// Reading a terminal is refused only when decompressing without -f. Here the
// test types end-of-file on the terminal, so a run that reads it gets no data.
TEST(Terminal, OtherRunsMayReadATerminal) {
  std::string empty_stream = compress_piped("");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {{"-t"}, 1, kArgv0 + ": Read error\n", ""},
      {{"-t", "-v", "-"}, 1, kArgv0 + ": Read error\n", ""},
      {{"-f", "-d"}, 1, kArgv0 + ": Read error\n", ""},
      {{}, 0, "", empty_stream},
      {{"-v"}, 0, "-:\t encoded successfully\n", empty_stream},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    RunOptions options = with_argv0();
    options.stdin_tty = true;
    Watchdog watchdog;
    bool typed = false;
    options.while_running = [&](pid_t pid) {
      watchdog.watch(pid);
      int master = pty_master_fd();
      typed = master >= 0 && ::write(master, "\x04", 1) == 1;
    };
    RunResult r = run_program(c.args, options);
    ASSERT_FALSE(watchdog.stop()) << "the program did not see the end of the terminal's input";
    ASSERT_TRUE(typed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Terminal, ForceWritesCompressedDataToATerminal) {
  // Empty input keeps what goes to the terminal tiny.
  std::string reference = compress_piped("");
  for (const auto &args : std::vector<std::vector<std::string>>{{"-f"}, {"--force", "-c"}}) {
    SCOPED_TRACE("args " + joined(args));
    RunOptions options;
    options.stdout_tty = true;
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The terminal shows a newline byte as "\r\n".
    EXPECT_EQ(hex(r.out), hex(crlf(reference)));
  }
}

TEST(Terminal, DecodedDataMayGoToATerminal) {
  const std::string text = "decoded onto a terminal";
  RunOptions options;
  options.stdout_tty = true;
  options.stdin_data = compress_piped(text);
  for (const auto &args : std::vector<std::vector<std::string>>{{"-t"}, {"-d"}}) {
    SCOPED_TRACE("args " + joined(args));
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text);
  }
}

// --- Failures ---------------------------------------------------------------

TEST(Failure, CodecErrorIsPrintedWithTheInvocationName) {
  // A valid header, then a stream whose first byte is not the range coder's 0.
  std::string garbage = std::string("\x5D\x00\x00\x80\x00", 5) + std::string("\xE8\x03", 2) +
                        std::string(6, '\0') + std::string(64, '\xFF');
  std::string text = sample_text(300000);
  std::string packed = compress_piped(text);
  std::string truncated = packed.substr(0, packed.size() / 2);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{"-d"}, garbage, kArgv0 + ": Decoder error\n"},
      {{"-v", "-d"}, garbage, kArgv0 + ": Decoder error\n"},
      {{"-t"}, garbage, kArgv0 + ": Decoder error\n"},
      {{"-d"}, "abc", kArgv0 + ": Read error\n"},
      {{"-d"}, truncated, kArgv0 + ": Decoder error\n"},
      {{"-t", "-v"}, truncated, kArgv0 + ": Decoder error\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("args " + joined(c.args) + ", input of " + std::to_string(c.input.size()));
    RunOptions options = with_argv0();
    options.stdin_data = c.input;
    RunResult r = run_program(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // What was decoded before the failure stays written.
    EXPECT_EQ(text.compare(0, r.out.size(), r.out), 0);
    EXPECT_LT(r.out.size(), text.size());
    if (c.input == truncated) {
      EXPECT_GT(r.out.size(), 0u);
    }
  }
}

TEST(Failure, StandardOutputThatCannotBeWritten) {
  if (!exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  std::string text = random_bytes(300000, 5);
  std::string packed = compress_piped(text);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{}, "", kArgv0 + ": Write error while encoding\n"},
      {{"-v"}, text, kArgv0 + ": Write error while encoding\n"},
      {{"-d"}, packed, kArgv0 + ": Write error while decoding\n"},
      {{"-t"}, packed, kArgv0 + ": Write error while decoding\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    RunOptions options = with_argv0();
    options.stdout_file = "/dev/full";
    options.stdin_data = c.input;
    RunResult r = run_program(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Failure, StartedWithStandardOutputClosed) {
  std::string text = sample_text(200000);
  std::string packed = compress_piped(text);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{}, text, kArgv0 + ": Write error while encoding\n"},
      {{"-d"}, packed, kArgv0 + ": Write error while decoding\n"},
      {{"-t"}, packed, kArgv0 + ": Write error while decoding\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    RunOptions options = with_argv0();
    options.close_stdout = true;
    options.stdin_data = c.input;
    RunResult r = run_program(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The closed descriptor 1 is filled with /dev/null opened read-only, so that
// writing to it fails instead of losing the data quietly.
TEST(Failure, ClosedStandardOutputIsReopenedReadOnly) {
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(binary_path().c_str(), resolved), nullptr);
  const std::string program = resolved;
  std::string link, flags;
  RunOptions options = with_argv0();
  options.close_stdout = true;
  options.stdin_data = compress_piped("some data");
  // Decompressing waits for standard input, which is written only after this.
  options.while_running = [&](pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(poll_until([&] { return readlink_text(proc + "/exe") == program; }));
    ASSERT_TRUE(poll_until([&] { return readlink_text(proc + "/fd/1") == "/dev/null"; }));
    std::ifstream info(proc + "/fdinfo/1");
    std::string line;
    while (std::getline(info, line))
      if (line.rfind("flags:", 0) == 0)
        flags = line.substr(6);
  };
  RunResult r = run_program({"-d"}, options);
  ASSERT_FALSE(flags.empty());
  EXPECT_EQ(std::strtol(flags.c_str(), nullptr, 8) & O_ACCMODE, O_RDONLY) << flags;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kArgv0 + ": Write error while decoding\n");
}

// --- Signals ----------------------------------------------------------------

// Runs a compression of data as a filter and, once the program has read part of
// it (so its start-up is over), hands its pid to at_midpoint; the rest of the
// input follows only when at_midpoint returns true.
RunResult compress_with_midpoint(const std::string &output, const std::vector<int> &ignored,
                                 const std::string &data,
                                 const std::function<bool(pid_t)> &at_midpoint) {
  pid_t child = -1;
  RunOptions options;
  options.stdout_file = output;
  options.ignored_signals = ignored;
  options.while_running = [&](pid_t pid) { child = pid; };
  options.feed_stdin = [&](int fd) {
    int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // More than the pipe holds: the write returns only after the program read.
    size_t first = static_cast<size_t>(capacity) + 4096;
    ASSERT_LT(first, data.size());
    ASSERT_TRUE(write_all(fd, data.data(), first));
    if (at_midpoint(child)) {
      EXPECT_TRUE(write_all(fd, data.data() + first, data.size() - first));
    }
  };
  return run_program({"-1"}, options);
}

TEST(Signals, IgnoredAtStartStaysIgnored) {
  const std::vector<std::vector<int>> cases = {
      {SIGINT}, {SIGHUP}, {SIGTERM, SIGHUP}, {SIGINT, SIGTERM, SIGHUP}};
  std::string data = sample_text(1 << 20);
  for (const auto &ignored : cases) {
    SCOPED_TRACE("ignored " + std::to_string(ignored.size()) + " signals, first " +
                 std::to_string(ignored[0]));
    ScratchDir dir;
    RunResult r = compress_with_midpoint(dir / "out.lzma", ignored, data, [&](pid_t pid) {
      uint64_t caught = signal_mask(pid, "SigCgt");
      uint64_t ignoring = signal_mask(pid, "SigIgn");
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        bool was_ignored = std::find(ignored.begin(), ignored.end(), sig) != ignored.end();
        EXPECT_EQ(has_signal(ignoring, sig), was_ignored) << "signal " << sig;
        EXPECT_EQ(has_signal(caught, sig), !was_ignored) << "signal " << sig;
      }
      for (int sig : ignored)
        ::kill(pid, sig);
      return true;
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunOptions back;
    back.stdin_file = dir / "out.lzma";
    RunResult unpacked = run_program({"-d"}, back);
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_TRUE(unpacked.out == data) << "decoded " << unpacked.out.size() << " bytes";
  }
}

TEST(Signals, HandledSignalEndsTheRunByThatSignal) {
  std::string data = sample_text(1 << 20);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    ScratchDir dir;
    RunResult r = compress_with_midpoint(dir / "out.lzma", {}, data, [&](pid_t pid) {
      // The program is waiting for the rest of its input, so it is alive.
      EXPECT_TRUE(has_signal(signal_mask(pid, "SigCgt"), sig));
      ::kill(pid, sig);
      return false;
    });
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.err, "");
    // In filter mode nothing is removed.
    EXPECT_TRUE(exists(dir / "out.lzma"));
  }
}

} // namespace
