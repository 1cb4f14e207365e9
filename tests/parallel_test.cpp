// -T N: several named inputs coded at once, with everything a user sees as
// with -T 1: outputs, standard error byte for byte, exit status, and the files
// left, also after a failure that ends the run or a signal.
#include "codec/lzma_decoder.h"
#include "support/address_limit.h"
#include "support/fuse_file_system.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The options with the program running as nobody when the tests run as root:
// an unreadable file must stay unreadable to the program, root or not.
RunOptions unprivileged(RunOptions options = {}) {
  if (::geteuid() == 0) {
    options.uid = kNobody;
    options.gid = kNogroup;
  }
  return options;
}

// Gives the tree to the user the program runs as (see unprivileged).
void hand_over(const std::string &path) {
  if (::geteuid() != 0)
    return;
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0) << path;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  if (S_ISDIR(st.st_mode))
    for (const std::string &name : listing(path))
      hand_over(path + "/" + name);
}

// Why the program, run as nobody (see unprivileged), cannot work in a scratch
// directory here, or "" when it can or the tests do not run as root: a
// $TMPDIR that only root may enter holds both the scratch directories and the
// copies of the program that another user starts, and the tests below would
// then wait in vain for a program that never ran. Found once per process.
const std::string &nobody_cannot_work_here() {
  static const std::string why = [] {
    if (::geteuid() != 0)
      return std::string();
    ScratchDir dir;
    write_file(dir / "probe", "a file that nobody compresses\n");
    hand_over(dir.path());
    RunResult r = run_in(dir, {"-k", "probe"}, unprivileged());
    if (r.status == 0 && exists(dir / "probe.lzma"))
      return std::string();
    const char *tmp = std::getenv("TMPDIR");
    return "the program run as the user nobody cannot work in " + dir.path() + " (status " +
           std::to_string(r.status) + ", TMPDIR " + (tmp && *tmp ? tmp : "unset") +
           "): run the tests with a TMPDIR that every user may enter, such as /tmp";
  }();
  return why;
}

// Skips a test that runs the program as nobody where it cannot work.
#define SKIP_UNLESS_NOBODY_CAN_WORK_HERE()                                                     \
  do {                                                                                         \
    if (!nobody_cannot_work_here().empty())                                                    \
      GTEST_SKIP() << nobody_cannot_work_here();                                               \
  } while (0)

// Files of different sizes, so that the coders finish out of order: f00 is the
// largest, and the later ones are small.
std::map<std::string, std::string> plain_files(int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    std::string name = std::string("f") + static_cast<char>('0' + i / 10) +
                       static_cast<char>('0' + i % 10);
    files[name] = i == 0 ? random_bytes(600000, 7) + sample_text(200000)
                         : sample_text(static_cast<size_t>(1000 + 3000 * (i % 5)));
  }
  return files;
}

struct Case {
  const char *title;
  std::vector<std::string> flags;
  bool compressed_inputs;  // the plain files are given compressed (.lzma)
  // Adds to the directory what makes the case; returns the operands.
  std::function<std::vector<std::string>(const ScratchDir &, std::vector<std::string>)> make;
};

// Runs the case in two fresh directories, with -T 1 and with -T 4, and
// expects the same of both.
void expect_same_runs(const Case &c) {
  SCOPED_TRACE(c.title);
  RunResult results[2];
  std::map<std::string, std::string> trees[2];
  const char *threads[2] = {"-T1", "-T4"};
  for (int run = 0; run < 2; ++run) {
    ScratchDir dir;
    std::vector<std::string> names;
    for (const auto &file : plain_files(14)) {
      std::string name = file.first + (c.compressed_inputs ? ".lzma" : "");
      write_file(dir / name, c.compressed_inputs ? compress_named(file.second) : file.second);
      names.push_back(name);
    }
    std::vector<std::string> args = c.make(dir, names);
    hand_over(dir.path());
    args.insert(args.begin(), c.flags.begin(), c.flags.end());
    args.insert(args.begin(), threads[run]);
    results[run] = run_in(dir, args, unprivileged());
    trees[run] = tree_of(dir.path());
  }
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(results[1].out == results[0].out, true) << "standard output differs";
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_NE(results[0].err, "");  // the case shows something
}

// The operands with `extra` put in at the middle.
std::vector<std::string> with_middle(std::vector<std::string> names,
                                     const std::vector<std::string> &extra) {
  names.insert(names.begin() + static_cast<long>(names.size() / 2), extra.begin(), extra.end());
  return names;
}

// A system that gives no threads gets the run one input at a time.
TEST(Parallel, WithoutThreadsOneInputAtATime) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs another user, whose processes alone count against the limit";
  ScratchDir dir;
  std::vector<std::string> args = {"-T4", "-v", "-k"};
  for (const auto &file : plain_files(5)) {
    write_file(dir / file.first, file.second);
    args.push_back(file.first);
  }
  hand_over(dir.path());
  RunOptions options;
  options.process_limit = 1;
  // The leak checker of a sanitized build needs a thread of its own at exit.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  RunResult r = run_in(dir, args, unprivileged(options));
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto &file : plain_files(5)) {
    EXPECT_EQ(read_file(dir / (file.first + ".lzma")), compress_named(file.second));
  }
  EXPECT_NE(r.err.find("f04:\t"), std::string::npos) << r.err;
}

TEST(Parallel, EverythingAsWithOneThread) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  auto skips_and_existing_output = [](const ScratchDir &dir, std::vector<std::string> names) {
    write_file(dir / "packed.lzma", "x");  // skipped: already has the suffix
    ::mkdir((dir / "sub").c_str(), 0755);  // skipped: a directory
    write_file(dir / "f07.lzma", "in the way\n");  // the run ends there without -f
    return with_middle(names, {"packed.lzma", "sub"});
  };
  auto skips_and_unreadable = [](const ScratchDir &dir, std::vector<std::string> names) {
    write_file(dir / "packed.lzma", "x");
    write_file(dir / "secret", "nobody may read this\n");
    ::chmod((dir / "secret").c_str(), 0);
    return with_middle(names, {"packed.lzma", "secret"});
  };
  auto skips_only = [](const ScratchDir &dir, std::vector<std::string> names) {
    write_file(dir / "packed.lzma", "x");
    ::mkdir((dir / "sub").c_str(), 0755);
    EXPECT_EQ(::symlink("f01", (dir / "link").c_str()), 0);
    names.push_back("missing");
    return with_middle(names, {"packed.lzma", "sub", "link"});
  };
  // One coder lets a skip go on without waiting for the flushes before it:
  // its lines still come in their place.
  auto a_skip_after_every_input = [](const ScratchDir &dir, std::vector<std::string> names) {
    write_file(dir / "packed.lzma", "x");
    ::mkdir((dir / "sub").c_str(), 0755);
    std::vector<std::string> operands;
    for (size_t i = 0; i < names.size(); ++i) {
      operands.push_back(names[i]);
      operands.push_back(i % 3 == 0 ? "sub" : i % 3 == 1 ? "packed.lzma" : "missing");
    }
    return operands;
  };
  auto decompress_skips_and_existing_output = [](const ScratchDir &dir,
                                                 std::vector<std::string> names) {
    write_file(dir / "plain.txt", "no suffix\n");
    write_file(dir / "f09", "in the way\n");
    return with_middle(names, {"plain.txt"});
  };
  auto damaged_in_the_middle = [](const ScratchDir &dir, std::vector<std::string> names) {
    std::string packed = compress_named(sample_text(50000));
    write_file(dir / "damaged.lzma", packed.substr(0, packed.size() / 2));
    write_file(dir / "plain.txt", "no suffix\n");
    return with_middle(names, {"plain.txt", "damaged.lzma"});
  };
  auto a_name_twice = [](const ScratchDir &, std::vector<std::string> names) {
    return with_middle(names, {names[2]});
  };
  auto an_output_that_is_a_later_input = [](const ScratchDir &dir,
                                            std::vector<std::string> names) {
    write_file(dir / (names[3] + ".lzma"), compress_named(read_file(dir / names[3])));
    return with_middle(names, {names[3] + ".lzma"});
  };
  const Case cases[] = {
      {"compress, a name twice", {"-v"}, false, a_name_twice},
      {"compress -f, a name twice", {"-v", "-f"}, false, a_name_twice},
      {"decompress, an output that is a later input", {"-d", "-v"}, true,
       an_output_that_is_a_later_input},
      {"compress, skips and an existing output", {"-v"}, false, skips_and_existing_output},
      {"compress -k, skips and an existing output", {"-v", "-k"}, false,
       skips_and_existing_output},
      {"compress, skips and an unreadable file", {"-v"}, false, skips_and_unreadable},
      {"compress, skips only", {"-v"}, false, skips_only},
      {"compress, a skip after every input", {"-v"}, false, a_skip_after_every_input},
      {"compress -k, a skip after every input", {"-v", "-k"}, false, a_skip_after_every_input},
      {"compress -c, skips and an unreadable file", {"-v", "-c"}, false, skips_and_unreadable},
      {"compress -c, skips only", {"-c", "-v"}, false, skips_only},
      {"decompress, skips and an existing output", {"-d", "-v"}, true,
       decompress_skips_and_existing_output},
      {"decompress, a damaged file", {"-d", "-v"}, true, damaged_in_the_middle},
      {"decompress -c, a damaged file", {"-dc", "-v"}, true, damaged_in_the_middle},
      {"test, a damaged file", {"-t", "-v"}, true, damaged_in_the_middle},
  };
  for (const Case &c : cases)
    expect_same_runs(c);
}

TEST(Parallel, RecursiveBothWaysAsWithOneThread) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  std::map<std::string, std::string> trees[2];
  std::string errors[2];
  const char *threads[2] = {"-T1", "-T4"};
  for (int run = 0; run < 2; ++run) {
    ScratchDir dir;
    std::string t = dir / "tree";
    ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t + "/a/b").c_str(), 0755), 0);
    for (const auto &file : plain_files(6)) {
      write_file(t + "/" + file.first, file.second);
      write_file(t + "/a/" + file.first, file.second + "a");
      write_file(t + "/a/b/" + file.first, file.second + "b");
    }
    write_file(t + "/a/packed.lzma", compress_named("packed\n"));
    ASSERT_EQ(::symlink("f01", (t + "/a/link").c_str()), 0);
    hand_over(dir.path());
    RunResult packed = run_in(dir, {threads[run], "-r", "-v", "tree"}, unprivileged());
    RunResult unpacked = run_in(dir, {threads[run], "-dr", "tree"}, unprivileged());
    errors[run] = packed.err + "|" + std::to_string(packed.status) + "|" + unpacked.err + "|" +
                  std::to_string(unpacked.status);
    trees[run] = tree_of(t);
  }
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_NE(errors[0].find("already has .lzma suffix"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("symbolic link"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("-- replaced with tree/a/b/f05.lzma"), std::string::npos) << errors[0];
}

// Slow enough at -9 that the run is always busy when it is signalled.
TEST(Parallel, SignalLeavesNoTemporaryFileAndEveryUnfinishedInput) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  ScratchDir dir;
  std::vector<std::string> args = {"-9", "-T4"};
  std::map<std::string, std::string> data;
  for (int i = 0; i < 6; ++i) {
    std::string name = "r" + std::to_string(i);
    data[name] = random_bytes(i == 0 ? 300000 : 3000000, static_cast<unsigned>(i));
    write_file(dir / name, data[name]);
    args.push_back(name);
  }
  hand_over(dir.path());
  size_t most_pending = 0;
  RunOptions options;
  options.while_running = [&](pid_t pid) {
    // Two temporary outputs at once: two inputs are being coded.
    EXPECT_TRUE(wait_for([&] {
      size_t pending = 0;
      for (const std::string &name : listing(dir.path()))
        pending += name[0] == '.';
      most_pending = std::max(most_pending, pending);
      return pending >= 2;
    }));
    ::kill(pid, SIGTERM);
  };
  RunResult r = run_in(dir, args, unprivileged(options));
  EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ", standard error: " << r.err;
  EXPECT_GE(most_pending, 2u);
  for (const auto &file : data) {
    SCOPED_TRACE(file.first);
    bool done = exists(dir / (file.first + ".lzma"));
    EXPECT_NE(exists(dir / file.first), done);
    if (!done) {
      EXPECT_EQ(read_file(dir / file.first), file.second);
    }
  }
  for (const std::string &name : listing(dir.path()))
    EXPECT_NE(name[0], '.') << name;
}

// Waits until the program has the FIFO open for reading; returns the write end.
int writer_of(const std::string &path) {
  int fd = -1;
  if (!wait_for([&] {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
      }))
    ADD_FAILURE() << "nobody opened " << path;
  return fd;
}

void write_and_close(int fd, const std::string &data) {
  ASSERT_GE(fd, 0);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Two inputs behind links to FIFOs (-c follows them), "one" and "two". With
// `together`, the test waits until the program reads both at once, then
// feeds them; otherwise it expects the second not to be open while the first
// is, and feeds them one after the other.
RunResult run_on_fifos(const std::vector<std::string> &flags, bool together,
                       const std::string &first, const std::string &second) {
  ScratchDir dir;
  for (const char *name : {"one", "two"}) {
    EXPECT_EQ(::mkfifo((dir / (std::string(name) + ".fifo")).c_str(), 0600), 0);
    EXPECT_EQ(::symlink((std::string(name) + ".fifo").c_str(), (dir / name).c_str()), 0);
  }
  hand_over(dir.path());
  std::vector<std::string> args = flags;
  args.insert(args.end(), {"-c", "one", "two"});
  RunOptions options;
  options.while_running = [&](pid_t) {
    int one = writer_of(dir / "one.fifo");
    if (together) {
      write_and_close(writer_of(dir / "two.fifo"), second);
    } else {
      EXPECT_EQ(::open((dir / "two.fifo").c_str(), O_WRONLY | O_NONBLOCK), -1);
      EXPECT_EQ(errno, ENXIO);  // nobody reads it yet
    }
    write_and_close(one, first);
    if (!together)
      write_and_close(writer_of(dir / "two.fifo"), second);
  };
  return run_in(dir, args, unprivileged(options));
}

TEST(Parallel, TwoCodersReadTwoInputsAtOnce) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  const std::string first = sample_text(20000), second = sample_text(3000) + "second\n";
  RunResult r = run_on_fifos({"-T2"}, true, first, second);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, compress_piped(first) + compress_piped(second));
}

// Each coder of the run needs more than the bound: one runs at a time, so the
// second input is not even opened while the first is read.
TEST(Parallel, SmallMemoryBoundGivesOneCoderAtATime) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  const std::string first = sample_text(20000), second = sample_text(3000) + "second\n";
  for (const char *memory : {"--memory=1", "--memory=1MiB"}) {
    SCOPED_TRACE(memory);
    RunResult r = run_on_fifos({"-T4", memory}, false, first, second);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, compress_piped(first) + compress_piped(second));
  }
}

// The progress line appears after the first second of a run; the first input
// pauses longer than that.
TEST(Parallel, OneProgressLineForTheWholeRun) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  ScratchDir dir;
  for (const char *name : {"one", "two"}) {
    ASSERT_EQ(::mkfifo((dir / (std::string(name) + ".fifo")).c_str(), 0600), 0);
    ASSERT_EQ(::symlink((std::string(name) + ".fifo").c_str(), (dir / name).c_str()), 0);
  }
  hand_over(dir.path());
  const std::string first = random_bytes(100000, 5), second = sample_text(5000);
  RunOptions options;
  options.stderr_tty = true;
  options.while_running = [&](pid_t) {
    int one = writer_of(dir / "one.fifo");
    ASSERT_GE(one, 0);
    ::fcntl(one, F_SETFL, ::fcntl(one, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(::write(one, first.data(), 1000), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    write_and_close(one, first.substr(1000));
    write_and_close(writer_of(dir / "two.fifo"), second);
  };
  RunResult r = run_in(dir, {"-T2", "-c", "-v", "one", "two"}, unprivileged(options));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, compress_piped(first) + compress_piped(second));
  size_t drawn = r.err.find("\r0/2 files, ");
  ASSERT_NE(drawn, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/s\x1b[K", drawn), std::string::npos) << r.err;
  // Cleared before each status line, which stays whole; nothing after the last.
  size_t one_line = r.err.find("\r\x1b[Kone:\t encoded successfully\r\n");
  ASSERT_NE(one_line, std::string::npos) << r.err;
  EXPECT_LT(drawn, one_line);
  const std::string two_line = "two:\t encoded successfully\r\n";
  EXPECT_EQ(r.err.substr(r.err.size() - two_line.size()), two_line) << r.err;
}

// Decompressing, each input is admitted by the decoder memory its header asks
// for: with room for two decoders two inputs are read at once, with room for
// one only one. The reads of both are held past their start, so that the
// inputs being decoded are the ones whose reads wait.
TEST(Parallel, DecoderMemoryAdmitsAsManyAsFit) {
  const std::string packed[2] = {compress_named(random_bytes(300000, 8), {"-7"}),
                                 compress_named(random_bytes(300000, 9), {"-7"})};
  const uint64_t per_decoder = NCompress::NLZMA::CDecoder::MemoryUsage(
      reinterpret_cast<const uint8_t *>(packed[0].data()), 5);
  ASSERT_GT(per_decoder, 8u << 20);
  for (size_t fit : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << fit << " fit");
    ScratchDir dir;
    FuseFileSystem fs(dir / "mnt");
    SKIP_WITHOUT_FUSE(fs);
    fs.add_file("a.lzma", packed[0], packed[0].size());
    fs.add_file("b.lzma", packed[1], packed[1].size());
    fs.hold_reads("a.lzma", 200000);
    fs.hold_reads("b.lzma", 200000);
    const std::string memory = "--memory=" + std::to_string(per_decoder * fit + per_decoder / 2);
    size_t held = 0;
    RunOptions options;
    options.while_running = [&](pid_t) {
      EXPECT_TRUE(wait_for([&] { return fs.held_reads() == fit; }));
      held = fs.held_reads();
      fs.release_reads();
    };
    RunResult r = run_in(dir, {"-T4", memory, "-t", "mnt/a.lzma", "mnt/b.lzma"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(held, fit);
  }
}

// A pipe closed by its reader ends -T N where it ends -T 1. The reader takes
// what has arrived by the time the first input is being read and then goes,
// as `head -c 1` does: the first input's output is written as it is coded
// with either, so its header is there, and its data then meets the closed
// pipe. No line says it was encoded, and SIGPIPE ends both runs alike.
TEST(Parallel, ClosedPipeEndsTheRunAsWithOneThread) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  const std::string big = sample_text(300000);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    RunResult results[2];
    const char *threads[2] = {"-T1", "-T8"};
    for (int run = 0; run < 2; ++run) {
      ScratchDir dir;
      FuseFileSystem fs(dir / "mnt");
      SKIP_WITHOUT_FUSE(fs);
      fs.add_file("big", big, big.size());
      fs.hold_reads("big", 0);
      write_file(dir / "small", sample_text(5000));
      ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
      int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      RunOptions options = in_dir(dir);
      options.stdout_file = dir / "out";
      options.while_running = [&](pid_t) {
        EXPECT_TRUE(wait_for([&] { return fs.held_reads() > 0; }));
        char byte;
        const bool arrived = ::read(reader, &byte, 1) == 1;
        if (arrived)
          ::close(reader);
        fs.release_reads();
        if (!arrived) {
          // Nothing yet: the reader waits for the first byte, then goes.
          ::fcntl(reader, F_SETFL, 0);
          (void)!::read(reader, &byte, 1);
          ::close(reader);
        }
      };
      results[run] = run_program({threads[run], "-c", "-v", "mnt/big", "small"}, options);
    }
    EXPECT_EQ(results[0].signal, SIGPIPE);
    EXPECT_EQ(results[0].err, "");
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].signal, results[0].signal);
    EXPECT_EQ(results[1].err, results[0].err);
  }
}

// -T N against -T 1 where the system sets bounds or two names are one file:
// the same status (or signal), standard error, standard output and tree. Each
// row makes its own files and says how the program is started.
struct BoundedCase {
  const char *title;
  std::vector<std::string> flags;  // besides -T
  const char *threads;             // -T N of the run compared with -T 1
  // Fills the directory; returns the operands. May change the options.
  std::function<std::vector<std::string>(const ScratchDir &, RunOptions &)> make;
};

void expect_same_bounded_runs(const BoundedCase &c) {
  SCOPED_TRACE(c.title);
  RunResult results[2];
  std::map<std::string, std::string> trees[2];
  const std::string threads[2] = {"-T1", c.threads};
  for (int run = 0; run < 2; ++run) {
    ScratchDir dir;
    RunOptions options;
    std::vector<std::string> args = c.make(dir, options);
    if (::testing::Test::HasFatalFailure())
      return;
    hand_over(dir.path());
    args.insert(args.begin(), c.flags.begin(), c.flags.end());
    args.insert(args.begin(), threads[run]);
    results[run] = run_in(dir, args, unprivileged(options));
    trees[run] = tree_of(dir.path());
  }
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].signal, results[0].signal);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(results[1].out == results[0].out, true)
      << "standard output differs: " << results[1].out.size() << " bytes against "
      << results[0].out.size();
  EXPECT_EQ(trees[1], trees[0]);
}

std::vector<std::string> small_files(const ScratchDir &dir, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = "f" + std::to_string(1000 + i);
    write_file(dir / name, "file " + std::to_string(i) + "\n" + sample_text(static_cast<size_t>(i)));
    names.push_back(name);
  }
  return names;
}

// Makes `path` a file system of 1 MiB for the spools (TMPDIR); true when it
// could be mounted, which needs root. The scratch directory that holds it
// detaches it when it goes.
bool mount_small_file_system(const std::string &path) {
  ::mkdir(path.c_str(), 0777);
  return ::mount("vizi-small", path.c_str(), "tmpfs", 0, "size=1m,mode=1777") == 0;
}

TEST(Parallel, UnderLimitsAndAliasesAsWithOneThread) {
  SKIP_UNLESS_NOBODY_CAN_WORK_HERE();
  auto three_hundred_files = [](const ScratchDir &dir, RunOptions &options) {
    options.descriptor_limit = 64;
    return small_files(dir, 300);
  };
  auto fewer_descriptors = [](const ScratchDir &dir, RunOptions &options) {
    options.descriptor_limit = 32;
    return small_files(dir, 100);
  };
  // Three encoders of -4 do not fit in the address space; one does.
  auto small_address_space = [](const ScratchDir &dir, RunOptions &options) {
    options.address_limit = 40l << 20;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      names.push_back("t" + std::to_string(i));
      write_file(dir / names.back(), sample_text(1100000 + static_cast<size_t>(i)));
    }
    return names;
  };
  // The fifth output passes the limit: the process dies by SIGXFSZ there,
  // after the four before it are published, its temporary file removed.
  auto file_size_limit = [](const ScratchDir &dir, RunOptions &options) {
    options.fsize_limit = 1000000;
    options.fsize_signal = true;
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i) {
      names.push_back("g" + std::to_string(i));
      write_file(dir / names.back(), random_bytes(static_cast<size_t>(i == 4 ? 1100000 : 300000),
                                                  static_cast<unsigned>(i)));
    }
    return names;
  };
  // Standard output is a pipe, which the limit does not bind; the spools are
  // files, which it does: each input goes straight to standard output.
  auto spools_past_the_file_size_limit = [](const ScratchDir &dir, RunOptions &options) {
    options.fsize_limit = 1000000;
    options.fsize_signal = true;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      names.push_back("h" + std::to_string(i));
      write_file(dir / names.back(), random_bytes(1100000, static_cast<unsigned>(20 + i)));
    }
    return names;
  };
  auto link_to_an_earlier_input = [](const ScratchDir &dir, RunOptions &) {
    std::vector<std::string> names = small_files(dir, 6);
    EXPECT_EQ(::symlink(names[1].c_str(), (dir / "link").c_str()), 0);
    names.insert(names.begin() + 3, "link");
    return names;
  };
  auto hard_link_to_an_earlier_input = [](const ScratchDir &dir, RunOptions &) {
    std::vector<std::string> names = small_files(dir, 6);
    EXPECT_EQ(::link((dir / names[1]).c_str(), (dir / "other").c_str()), 0);
    names.insert(names.begin() + 3, "other");
    return names;
  };
  // The spools of the later inputs cannot hold them: each is written
  // straight to standard output when its turn comes.
  auto full_spool_directory = [](const ScratchDir &dir, RunOptions &options) {
    if (!mount_small_file_system(dir / "tmp")) {
      ::rmdir((dir / "tmp").c_str());
      return std::vector<std::string>{};
    }
    options.env["TMPDIR"] = dir / "tmp";
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
      names.push_back("big" + std::to_string(i));
      write_file(dir / names.back(), random_bytes(700000, static_cast<unsigned>(40 + i)));
    }
    return names;
  };
  std::vector<BoundedCase> cases = {
      {"300 files, 64 descriptors", {"-k"}, "-T32", three_hundred_files},
      {"100 files, 32 descriptors, a coder per processor", {"-k"}, "-T0", fewer_descriptors},
      // The first input writes straight to standard output; the others spool.
      {"-c, 300 files, 64 descriptors", {"-c"}, "-T32", three_hundred_files},
      {"-c, 100 files, 32 descriptors", {"-c"}, "-T0", fewer_descriptors},
      {"a file-size limit", {"-v"}, "-T4", file_size_limit},
      {"-c, a file-size limit on the spools", {"-c"}, "-T4", spools_past_the_file_size_limit},
      {"-f, a link to an earlier input", {"-f", "-v"}, "-T2", link_to_an_earlier_input},
      {"a hard link to an earlier input", {"-v"}, "-T2", hard_link_to_an_earlier_input},
      {"-f, a hard link to an earlier input", {"-f", "-v"}, "-T2",
       hard_link_to_an_earlier_input},
  };
#ifndef VIZI_NO_ADDRESS_LIMIT
  cases.push_back({"a small address space", {"-4", "-k"}, "-T3", small_address_space});
#else
  (void)small_address_space;
#endif
  for (const BoundedCase &c : cases)
    expect_same_bounded_runs(c);

  ScratchDir probe;
  if (!mount_small_file_system(probe / "tmp")) {
    std::cout << "not checked: a full spool directory (mounting a small file system: "
              << std::strerror(errno) << ")\n";
    return;
  }
  expect_same_bounded_runs({"-c, a full spool directory", {"-c"}, "-T4", full_spool_directory});
}

// One coder under a file-size limit: the output that passes it ends the
// process by SIGXFSZ, and every output before it is complete under its name
// (its input still beside it while it waited for its directory's flush, or
// removed); the input that passed the limit is intact, with no temporary
// file, and the later ones are untouched. Each of the inputs is smaller than
// the size past which the flushes before it are finished first, and the
// earlier outputs are smaller than the limit.
TEST(Parallel, OneCoderUnderAFileSizeLimitKeepsEveryEarlierOutput) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    std::vector<std::string> names, contents;
    for (int i = 0; i < 7; ++i) {
      names.push_back("g" + std::to_string(i));
      contents.push_back(i == 5 ? random_bytes(100000, static_cast<unsigned>(60 + i))
                                : sample_text(static_cast<size_t>(20000 + 1000 * i)));
      write_file(dir / names.back(), contents.back());
    }
    RunOptions options = in_dir(dir);
    // The first write of the sixth output passes it, right after the fifth
    // was completed.
    options.fsize_limit = 8192;
    options.fsize_signal = true;
    std::vector<std::string> args = {"-1", "-T1"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.signal, SIGXFSZ) << r.err;
    const std::set<std::string> left = listing(dir.path());
    for (int i = 0; i < 7; ++i) {
      const bool has_input = left.count(names[i]) != 0;
      const bool has_output = left.count(names[i] + ".lzma") != 0;
      if (has_input) {
        EXPECT_TRUE(read_file(dir / names[i]) == contents[i]) << names[i] << " changed";
      }
      if (i < 5) {
        EXPECT_TRUE(has_output) << names[i] << ".lzma is missing";
        if (has_output) {
          EXPECT_TRUE(read_file(dir / (names[i] + ".lzma")) ==
                      compress_named(contents[i], {"-1"}))
              << names[i] << ".lzma is not whole";
        }
      } else {
        EXPECT_TRUE(has_input && !has_output) << names[i];
      }
    }
    for (const std::string &name : left)
      EXPECT_NE(name[0], '.') << "temporary file left: " << name;
  }
}

} // namespace
