// Replacing an input by its output loses nothing: two runs on one file, links
// planted in the output's place, an input that cannot be removed, a file size
// limit, and long names. Each case checks what is left, the messages and the
// exit status.
#include "support/address_limit.h"
#include "support/fuse_file_system.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const uid_t kUser = 65534, kOtherUser = 65533;

// Does body as another user in a child process; true when it succeeded.
bool as_user(uid_t uid, const std::function<bool()> &body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
      ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_as(uid_t uid, const std::string &path, const std::string &data) {
  return as_user(uid, [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
  });
}

bool decodes_to(const std::string &packed, const std::string &data) {
  RunOptions options;
  options.stdin_data = packed;
  RunResult r = run_program({"-d"}, options);
  return r.status == 0 && r.out == data;
}

std::set<std::string> names_of(FuseFileSystem &fs) {
  std::vector<std::string> names = fs.seen().names;
  return std::set<std::string>(names.begin(), names.end());
}

class Replacement : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    text_ = new std::string(sample_text(200000));
  }
  static void TearDownTestSuite() { delete text_; }
  static std::string *text_;
};

std::string *Replacement::text_;

// Two runs on one file. The second starts first and is held in the middle of
// its reading while the first runs to its end, which makes f.lzma and removes
// f. Then the second is signalled (its clean-up must not touch the first's
// output) or, without -f, goes on to find f.lzma there (and must not replace
// it).
TEST_F(Replacement, TwoRunsOnOneFile) {
  struct Case {
    const char *label;
    std::vector<std::string> second, first;
    bool signalled;
  } cases[] = {
      {"both forced, the second interrupted", {"-f", "-9", "mnt/f"}, {"-f", "-9", "mnt/f"}, true},
      {"the second not forced", {"-9", "mnt/f"}, {"-f", "-1", "mnt/f"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    FuseFileSystem fs(dir / "mnt");
    SKIP_WITHOUT_FUSE(fs);
    fs.add_file("f", *text_, text_->size());
    fs.hold_reads("f", 65536);
    RunResult first;
    RunOptions options;
    options.while_running = [&](pid_t second) {
      ASSERT_TRUE(wait_for([&] { return fs.held_reads(second) > 0; }));
      RunOptions first_options;
      first_options.while_running = [&](pid_t pid) { fs.release_reads(pid); };
      first = run_in(dir, c.first, first_options);
      if (c.signalled)
        ::kill(second, SIGTERM);
      fs.release_reads();
    };
    RunResult second = run_in(dir, c.second, options);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    if (c.signalled) {
      EXPECT_EQ(second.signal, SIGTERM);
      EXPECT_EQ(second.err, "");
    } else {
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(second.err, "vizi: Cannot open output file mnt/f.lzma\n");
    }
    EXPECT_EQ(names_of(fs), std::set<std::string>{"f.lzma"});
    EXPECT_TRUE(decodes_to(fs.content("f.lzma"), *text_));
  }
}

// A link planted by a user in the output's place: a symbolic link to a file
// of root's, or a hard link of another file. Root's forced run replaces the
// link and never writes through it: the target and the other name keep their
// content, owner and bits.
TEST_F(Replacement, PlantedLinksAsRoot) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, with the link made by another user";
  const std::string packed = compress_named(*text_);
  struct Case {
    const char *label;
    std::string program, input, input_data, output, output_data;
    bool hard;
  } cases[] = {
      {"decompress onto a symbolic link", "unvizi", "x.lzma", packed, "x", *text_, false},
      {"compress onto a symbolic link", "vizi", "in", *text_, "in.lzma", packed, false},
      {"compress onto a hard link", "vizi", "n", *text_, "n.lzma", packed, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir root_dir, dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    ASSERT_TRUE(write_as(kUser, dir / c.input, c.input_data));
    std::string target = root_dir / "victim";
    if (c.hard) {
      target = dir / "other";
      ASSERT_TRUE(write_as(kUser, target, "the user's other file\n"));
      ASSERT_TRUE(as_user(kUser, [&] { return ::link(target.c_str(), (dir / c.output).c_str()) == 0; }));
    } else {
      ASSERT_EQ(::chmod(root_dir.path().c_str(), 0700), 0);
      write_file(target, "root's secret\n");
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      ASSERT_TRUE(as_user(kUser, [&] { return ::symlink(target.c_str(), (dir / c.output).c_str()) == 0; }));
    }
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    std::string target_data = read_file(target);

    RunResult r = run_in(dir, {"-f", c.input}, started_as(c.program));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(read_file(target), target_data);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
    ASSERT_EQ(::lstat((dir / c.output).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_TRUE(read_file(dir / c.output) == c.output_data);
    std::set<std::string> left = {c.output};
    if (c.hard)
      left.insert("other");
    EXPECT_EQ(listing(dir.path()), left);
  }
}

// An input that cannot be removed: the output is made, the input stays, the
// reason is reported, the verbose line is that of a kept input, status 2.
TEST_F(Replacement, InputInAStickyDirectoryOfSomebodyElse) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to have a file of one user in a sticky directory";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  ASSERT_TRUE(write_as(kUser, dir / "f", *text_));
  RunOptions options;
  options.uid = kOtherUser;
  options.gid = kOtherUser;
  RunResult r = run_in(dir, {"-v", "f"}, options);
  const std::string packed = compress_named(*text_);
  EXPECT_EQ(r.status, 2);
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f%%",
                (1.0 - static_cast<double>(packed.size()) / static_cast<double>(text_->size())) *
                    100.0);
  EXPECT_EQ(r.err, "vizi: f: cannot remove: " + std::string(std::strerror(EPERM)) + "\nf:\t " +
                       ratio + " -- encoded successfully\n");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"f", "f.lzma"}));
  EXPECT_TRUE(read_file(dir / "f") == *text_);
  EXPECT_TRUE(read_file(dir / "f.lzma") == packed);
}

bool set_immutable(const std::string &path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(Replacement, ImmutableInput) {
  ScratchDir dir;
  write_file(dir / "f", *text_);
  write_file(dir / "g", "the next\n");
  if (!set_immutable(dir / "f", true))
    GTEST_SKIP() << "cannot make a file immutable here: " << std::strerror(errno);
  RunResult r = run_in(dir, {"f", "g"});
  ASSERT_TRUE(set_immutable(dir / "f", false));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vizi: f: cannot remove: " + std::string(std::strerror(EPERM)) + "\n");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"f", "f.lzma", "g.lzma"}));
  EXPECT_TRUE(read_file(dir / "f") == *text_);
  EXPECT_TRUE(decodes_to(read_file(dir / "f.lzma"), *text_));
}

// A file size limit ends the run by SIGXFSZ, and the partial output goes with
// it; with the signal ignored, the write fails and the output goes too.
TEST_F(Replacement, FileSizeLimit) {
  const std::string noise = random_bytes(1 << 20, 31);
  for (bool signalled : {true, false}) {
    SCOPED_TRACE(signalled ? "SIGXFSZ" : "SIGXFSZ ignored");
    ScratchDir dir;
    write_file(dir / "r", noise);
    RunOptions options;
    options.fsize_limit = 100 * 1024;
    options.fsize_signal = signalled;
    RunResult r = run_in(dir, {"r"}, options);
    if (signalled) {
      EXPECT_EQ(r.signal, SIGXFSZ);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("vizi: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"r"});
    EXPECT_TRUE(read_file(dir / "r") == noise);
  }
}

// A base name near the longest a directory entry takes still gets its
// temporary name (shortened) beside it.
TEST_F(Replacement, LongNames) {
  ScratchDir dir;
  std::string name(NAME_MAX - 5, 'n');
  write_file(dir / name, *text_);
  RunResult r = run_in(dir, {name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{name + ".lzma"});
  r = run_in(dir, {"-d", name + ".lzma"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{name});
  EXPECT_TRUE(read_file(dir / name) == *text_);
}

} // namespace

// One coder keeps inputs waiting for their directory's flush, each with its
// directory and itself open, and removed ones waiting to be closed: under a
// low descriptor limit the batches are smaller, and every file is still
// replaced by an output that gives it back.
TEST(OneCoderBatches, ManyFilesUnderFewDescriptors) {
#ifdef VIZI_NO_ADDRESS_LIMIT
  // The sanitizers' runtimes need descriptors of their own (they check memory
  // through a pipe before reading it), which the lowest limit takes from them.
  const std::vector<long> limits = {32, 64};
#else
  const std::vector<long> limits = {20, 32, 64};
#endif
  for (const long limit : limits) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    std::vector<std::string> args = {"-1", "-T1"};
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) {
      const std::string name = "f" + std::to_string(1000 + i);
      write_file(dir / name, sample_text(static_cast<size_t>(200 + 13 * i)));
      names.push_back(name);
      args.push_back(name);
    }
    RunOptions options = in_dir(dir);
    options.descriptor_limit = limit;
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> left;
    for (size_t i = 0; i < names.size(); ++i) {
      left.insert(names[i] + ".lzma");
      EXPECT_TRUE(decodes_to(read_file(dir / (names[i] + ".lzma")),
                             sample_text(static_cast<size_t>(200 + 13 * i))))
          << names[i];
    }
    EXPECT_EQ(listing(dir.path()), left);
  }
}
