// The table of pending outputs behind the signal handler: several outputs can
// be pending at once, a signal removes every armed one and nothing else, and
// disarming or removing a slot frees it.
#include "lzma/interrupt.h"
#include "lzma/output_file.h"
#include "lzma/settings.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace lzma {
// The table's own entries, which only pending_output uses in the program.
struct removal_table_probe {
  static constexpr int kNoRemoval = removal_table::none;
  static int arm_removal(int dir_fd, const char *name) { return removal_table::arm(dir_fd, name); }
  static void disarm_removal(int &slot) { removal_table::disarm(slot); }
  static void remove_now(int &slot) { removal_table::remove(slot); }
};
} // namespace lzma

namespace {

using table = lzma::removal_table_probe;

// Runs body in a child process; returns the signal that ended it (0 if none).
int signal_ending(void (*body)(const char *dir), const std::string &dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body(dir.c_str());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(InterruptTable, ASignalRemovesEveryArmedOutputAndNothingElse) {
  ScratchDir dir;
  for (const char *name : {"a", "b", "c", "kept", "finished"})
    write_file(dir / name, name);
  int sig = signal_ending(
      [](const char *path) {
        int dir_fd = ::open(path, O_RDONLY | O_DIRECTORY);
        lzma::install_signal_handlers();
        int a = table::arm_removal(dir_fd, "a");
        int finished = table::arm_removal(dir_fd, "finished");
        int b = table::arm_removal(dir_fd, "b");
        std::string c = std::string(path) + "/c";
        int by_path = table::arm_removal(AT_FDCWD, c.c_str());
        if (a < 0 || b < 0 || finished < 0 || by_path < 0)
          ::_exit(3);
        table::disarm_removal(finished);
        if (finished != table::kNoRemoval)
          ::_exit(4);
        ::raise(SIGTERM);
        ::_exit(5);
      },
      dir.path());
  EXPECT_EQ(sig, SIGTERM);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"finished", "kept"}));
}

TEST(InterruptTable, SlotsAreReusedAndTheTableHasAnEnd) {
  ScratchDir dir;
  write_file(dir / "x", "x");
  std::string x = dir / "x";
  std::vector<int> slots;
  for (;;) {
    int slot = table::arm_removal(AT_FDCWD, x.c_str());
    if (slot == table::kNoRemoval)
      break;
    slots.push_back(slot);
    ASSERT_LT(slots.size(), 100000u) << "the table has no end";
  }
  EXPECT_GE(slots.size(), 64u);
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), slots.size());
  int freed = slots.back();
  table::disarm_removal(slots.back());
  EXPECT_EQ(table::arm_removal(AT_FDCWD, x.c_str()), freed);
  slots.back() = freed;
  for (int &slot : slots)
    table::disarm_removal(slot);
  EXPECT_TRUE(exists(x));

  // Removing now goes through the slot and frees it.
  int slot = table::arm_removal(AT_FDCWD, x.c_str());
  table::remove_now(slot);
  EXPECT_EQ(slot, table::kNoRemoval);
  EXPECT_FALSE(exists(x));
  table::remove_now(slot);  // nothing left to do
}

TEST(InterruptTable, ANameTooLongForASlotIsRefused) {
  std::string name(8192, 'n');
  EXPECT_EQ(table::arm_removal(AT_FDCWD, name.c_str()), table::kNoRemoval);
}

} // namespace

// --- The pending output: the one owner of a slot --------------------------

namespace {

int open_directory(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY); }

// The one temporary name in dir (".NAME." and six characters), or "" when
// there is none.
std::string temporary_in(const std::string &dir, const std::string &name) {
  std::string found;
  for (const std::string &entry : listing(dir))
    if (entry.rfind("." + name + ".", 0) == 0 && entry.size() == name.size() + 8)
      found = entry;
  return found;
}

TEST(PendingOutput, OneOwnerRemovesItUnlessItTookItsName) {
  lzma::reset_settings();
  ScratchDir dir;
  const int dir_fd = open_directory(dir.path());
  ASSERT_GE(dir_fd, 0);
  const struct stat input = {};
  {
    lzma::pending_output output;
    const int fd = output.create(dir_fd, "x", input);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_NE(temporary_in(dir.path(), "x"), "");
  }
  EXPECT_TRUE(listing(dir.path()).empty()) << "the destructor removes it";

  // Moved, the new owner alone removes it.
  lzma::pending_output first;
  const int fd = first.create(dir_fd, "y", input);
  ASSERT_GE(fd, 0);
  ::close(fd);
  lzma::pending_output second = std::move(first);
  first.abandon();
  EXPECT_NE(temporary_in(dir.path(), "y"), "");
  second.abandon();
  EXPECT_TRUE(listing(dir.path()).empty());

  // Published, it stays under its final name.
  {
    lzma::pending_output output;
    const int out = output.create(dir_fd, "z", input);
    ASSERT_GE(out, 0);
    ::close(out);
    EXPECT_TRUE(output.publish());
  }
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"z"});

  // A name that appeared meanwhile is not replaced without -f: the
  // temporary file goes instead.
  {
    lzma::pending_output output;
    const int out = output.create(dir_fd, "w", input);
    ASSERT_GE(out, 0);
    ::close(out);
    write_file(dir / "w", "theirs");
    EXPECT_FALSE(output.publish());
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"w", "z"}));
  }
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"w", "z"}));
  EXPECT_EQ(read_file(dir / "w"), "theirs");
  ::close(dir_fd);
}

TEST(PendingOutput, ASignalRemovesWhatIsPendingAndNotWhatWasPublished) {
  ScratchDir dir;
  int sig = signal_ending(
      [](const char *path) {
        const int dir_fd = open_directory(path);
        lzma::install_signal_handlers();
        const struct stat input = {};
        static lzma::pending_output pending, published;
        if (pending.create(dir_fd, "a", input) < 0 || published.create(dir_fd, "b", input) < 0 ||
            !published.publish())
          ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(5);
      },
      dir.path());
  EXPECT_EQ(sig, SIGTERM);
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"b"});
}

} // namespace
