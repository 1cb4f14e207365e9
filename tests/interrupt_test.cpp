// Interrupting a run: SIGINT, SIGTERM or SIGHUP while a named output is being
// written removes that output, never the input, and the process ends by the
// signal; when there is no named output (test runs, -c) nothing is removed.
#include "support/fuse_file_system.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

long long size_of(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool is_fifo(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The signal mask of a running process from /proc, as "SigIgn" or "SigCgt".
unsigned long long signal_mask(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << field << " for " << pid;
  return 0;
}

bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

// Opens the FIFO for writing once the program has opened it for reading, and
// writes data into it. The descriptor is returned still open, so that the
// program, having read everything, waits for more; -1 when nobody came.
int feed_fifo(const std::string &path, const std::string &data) {
  int fd = -1;
  bool opened = wait_for([&] {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    return fd >= 0;
  });
  if (!opened) {
    ADD_FAILURE() << "nobody opened " << path;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put <= 0) {
      ADD_FAILURE() << "the program stopped reading " << path;
      break;
    }
    done += static_cast<size_t>(put);
  }
  return fd;
}

// Every signal whose default action ends the process and that a user, a shell
// or a resource limit may send.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                              SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

// The size of what the program has written of final_name in dir so far: its
// temporary file while it is being written; -1 when there is none.
long long pending_size(const ScratchDir &dir, const std::string &final_name) {
  std::string temporary = temporary_output(dir.path(), final_name);
  return temporary.empty() ? -1 : size_of(dir / temporary);
}

class Interrupt : public ::testing::Test {
protected:
  // Random bytes at -9 take many seconds to compress, so a run on them is
  // always still busy when it is signalled.
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    big_ = new std::string(random_bytes(24u << 20, 17));
    text_ = new std::string(sample_text(4u << 20));
    packed_text_ = new std::string(compress_named(*text_, {"-1"}));
  }
  static void TearDownTestSuite() {
    delete big_;
    delete text_;
    delete packed_text_;
  }
  static std::string *big_, *text_, *packed_text_;
};

std::string *Interrupt::big_, *Interrupt::text_, *Interrupt::packed_text_;

// Signals the run once `file` has its 13 header bytes, so that the coding is
// under way.
std::function<void(pid_t)> signal_once_header_written(const std::string &file, int sig) {
  return [file, sig](pid_t pid) {
    EXPECT_TRUE(wait_for([&] { return size_of(file) >= 13; }));
    ::kill(pid, sig);
  };
}

// The same for a named output, which is written under a temporary name (and
// whose removal is armed before its first byte).
std::function<void(pid_t)> signal_once_output_started(const ScratchDir &dir,
                                                      const std::string &final_name, int sig) {
  return [&dir, final_name, sig](pid_t pid) {
    EXPECT_TRUE(wait_for([&] { return pending_size(dir, final_name) >= 13; }));
    ::kill(pid, sig);
  };
}

// The output's header is written only after its removal was armed, so once the
// file has its first bytes an interruption must remove it, whichever of the
// signals it is.
TEST_F(Interrupt, CompressionRemovesThePartialOutput) {
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    write_file(dir / "f", *big_);
    RunOptions options;
    options.while_running = [&](pid_t pid) {
      EXPECT_TRUE(wait_for([&] { return pending_size(dir, "f.lzma") >= 13; }));
      unsigned long long caught = signal_mask(pid, "SigCgt");
      for (int each : kEndingSignals)
        EXPECT_TRUE(has(caught, each)) << strsignal(each) << " is not caught";
      ::kill(pid, sig);
    };
    RunResult r = run_in(dir, {"-9", "f"}, options);
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"f"});
    EXPECT_TRUE(read_file(dir / "f") == *big_) << "the input changed";
  }
}

TEST_F(Interrupt, CompressionWithKeepRemovesOnlyTheOutput) {
  ScratchDir dir;
  write_file(dir / "f", *big_);
  RunOptions options;
  options.while_running = signal_once_output_started(dir, "f.lzma", SIGINT);
  RunResult r = run_in(dir, {"-9k", "f"}, options);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"f"});
  EXPECT_TRUE(read_file(dir / "f") == *big_) << "the input changed";
}

// Outputs finished before the interruption are complete and stay; only the one
// being written goes.
TEST_F(Interrupt, FinishedOutputsStay) {
  ScratchDir dir;
  const std::string small = sample_text(5000);
  write_file(dir / "a", small);
  write_file(dir / "f", *big_);
  RunOptions options;
  options.while_running = signal_once_output_started(dir, "f.lzma", SIGINT);
  RunResult r = run_in(dir, {"-9", "a", "f"}, options);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.lzma", "f"}));
  EXPECT_EQ(read_file(dir / "a.lzma"), compress_named(small, {"-9"}));
  EXPECT_TRUE(read_file(dir / "f") == *big_) << "the input changed";
}

// With -c the output is standard output, which is not the program's to remove.
TEST_F(Interrupt, CompressionToStandardOutputRemovesNothing) {
  ScratchDir dir;
  write_file(dir / "f", *big_);
  RunOptions options;
  options.stdout_file = dir / "out";
  std::string out = dir / "out";
  options.while_running = signal_once_header_written(out, SIGTERM);
  RunResult r = run_in(dir, {"-9c", "f"}, options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"f", "out"}));
  EXPECT_GE(size_of(out), 13);
  EXPECT_TRUE(read_file(dir / "f") == *big_) << "the input changed";
}

// The compressed data comes through a FIFO (named by a link, which -c and a
// test run let through), so the run waits for the rest of it for as long as
// the test wants: decoding is too quick to be caught otherwise.
struct FifoCase {
  const char *label;
  std::vector<std::string> args;
  int sig;
  bool stdout_to_file;
};

TEST_F(Interrupt, DecompressionToStandardOutputAndTestRuns) {
  const FifoCase cases[] = {
      {"decompress to standard output", {"-dc", "l.lzma"}, SIGHUP, true},
      {"test", {"-tf", "l.lzma"}, SIGINT, false},
      {"test, another signal", {"-tf", "l.lzma"}, SIGUSR1, false},
  };
  // Three quarters of the data decode to several of the decoder's output
  // buffers, so standard output has bytes before the rest is sent.
  const std::string head = packed_text_->substr(0, packed_text_->size() * 3 / 4);
  for (const FifoCase &c : cases) {
    SCOPED_TRACE(c.label);
    bool testing = c.args[0] == "-tf";
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("p", (dir / "l.lzma").c_str()), 0);
    RunOptions options;
    if (c.stdout_to_file)
      options.stdout_file = dir / "out";
    // A test run as root that wrongly removed its output would remove the
    // machine's /dev/null; as nobody it cannot.
    if (testing && ::geteuid() == 0) {
      options.uid = 65534;
      options.gid = 65534;
    }
    std::string fifo = dir / "p", out = dir / "out";
    options.while_running = [&](pid_t pid) {
      int fd = feed_fifo(fifo, head);
      if (c.stdout_to_file) {
        EXPECT_TRUE(wait_for([&] { return size_of(out) > 0; }));
      }
      ::kill(pid, c.sig);
      if (fd >= 0)
        ::close(fd);
    };
    RunResult r = run_in(dir, c.args, options);
    EXPECT_EQ(r.signal, c.sig);
    EXPECT_EQ(r.err, "");
    std::set<std::string> left = {"l.lzma", "p"};
    if (c.stdout_to_file)
      left.insert("out");
    EXPECT_EQ(listing(dir.path()), left);
    EXPECT_TRUE(is_fifo(dir / "p"));
    if (c.stdout_to_file) {
      EXPECT_GT(size_of(out), 0);
    }
    struct stat null_device;
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    EXPECT_TRUE(S_ISCHR(null_device.st_mode));
  }
}

// A named decompression is held in the middle of its input by a file system
// of the test's own, so that the output is being written when the signal
// comes: the partial output goes, the input and outputs finished before stay.
// An input finished before waits, renamed and kept, for the flush of its
// directory that it shares with the next one, which the signal comes before:
// it stays beside its complete output.
TEST_F(Interrupt, NamedDecompression) {
  struct Case {
    const char *label;
    std::vector<std::string> args;
    int sig;
  } cases[] = {
      {"decompress", {"-d", "mnt/l.lzma"}, SIGTERM},
      {"decompress, keep", {"-dk", "mnt/l.lzma"}, SIGINT},
      {"decompress after a finished one", {"-d", "mnt/a.lzma", "mnt/l.lzma"}, SIGXCPU},
  };
  const std::string first = compress_named("the first\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    FuseFileSystem fs(dir / "mnt");
    SKIP_WITHOUT_FUSE(fs);
    fs.add_file("l.lzma", *packed_text_, packed_text_->size());
    fs.add_file("a.lzma", first, first.size());
    fs.hold_reads("l.lzma", packed_text_->size() * 3 / 4);
    RunOptions options;
    options.while_running = [&](pid_t pid) {
      EXPECT_TRUE(wait_for([&] {
        const std::vector<std::string> names = fs.seen().names;
        // The finished one has its final name by now, or soon.
        if (c.args.size() == 3 && std::find(names.begin(), names.end(), "a") == names.end())
          return false;
        for (const std::string &name : names)
          if (name.rfind(".l.", 0) == 0 && !fs.content(name).empty())
            return fs.held_reads() > 0;
        return false;
      }));
      ::kill(pid, c.sig);
      fs.release_reads();
    };
    RunResult r = run_in(dir, c.args, options);
    EXPECT_EQ(r.signal, c.sig);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> left = {"a.lzma", "l.lzma"};
    if (c.args.size() == 3)
      left = {"a", "a.lzma", "l.lzma"};
    EXPECT_EQ(fs.seen().names, left);
    if (c.args.size() == 3) {
      EXPECT_EQ(fs.content("a"), "the first\n");
    }
    EXPECT_TRUE(fs.content("a.lzma") == first);
    EXPECT_TRUE(fs.content("l.lzma") == *packed_text_);
  }
}

// A signal that was ignored when the program started stays ignored: the run
// goes on through it, and another signal still removes the output.
TEST_F(Interrupt, IgnoredSignalStaysIgnored) {
  ScratchDir dir;
  write_file(dir / "f", *big_);
  RunOptions options;
  options.ignored_signals = {SIGHUP};
  options.while_running = [&](pid_t pid) {
    EXPECT_TRUE(wait_for([&] { return pending_size(dir, "f.lzma") >= 13; }));
    unsigned long long ignored = signal_mask(pid, "SigIgn");
    unsigned long long caught = signal_mask(pid, "SigCgt");
    EXPECT_TRUE(has(ignored, SIGHUP));
    EXPECT_FALSE(has(caught, SIGHUP));
    EXPECT_TRUE(has(caught, SIGINT) && has(caught, SIGTERM));
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGTERM);
  };
  RunResult r = run_in(dir, {"-9", "f"}, options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"f"});
  EXPECT_TRUE(read_file(dir / "f") == *big_) << "the input changed";
}

// A signal sent the moment a run is started, before the program is even
// executed, ends the run by that signal, whichever signals the test process
// itself ignores (it ignores SIGPIPE): nothing in between may drop it. The
// run reads a standard input that stays open until the signal is sent, so it
// cannot have finished first.
TEST(SignalAtStart, EndsTheRunByItself) {
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE("signal " + std::to_string(sig) + ", run " + std::to_string(run));
      RunOptions options;
      options.feed_stdin = [](int) {};
      options.while_running = [sig](pid_t pid) { ::kill(pid, sig); };
      RunResult r = run_program({"-c"}, options);
      EXPECT_EQ(r.signal, sig) << "status " << r.status << ", standard error: " << r.err;
    }
  }
}

} // namespace
