// The table of pending outputs behind the signal handler: several outputs can
// be pending at once, a signal removes every armed one and nothing else, and
// disarming or removing a slot frees it.
#include "lzma/interrupt.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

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
        int a = lzma::arm_removal(dir_fd, "a");
        int finished = lzma::arm_removal(dir_fd, "finished");
        int b = lzma::arm_removal(dir_fd, "b");
        std::string c = std::string(path) + "/c";
        int by_path = lzma::arm_removal(AT_FDCWD, c.c_str());
        if (a < 0 || b < 0 || finished < 0 || by_path < 0)
          ::_exit(3);
        lzma::disarm_removal(finished);
        if (finished != lzma::kNoRemoval)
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
    int slot = lzma::arm_removal(AT_FDCWD, x.c_str());
    if (slot == lzma::kNoRemoval)
      break;
    slots.push_back(slot);
    ASSERT_LT(slots.size(), 100000u) << "the table has no end";
  }
  EXPECT_GE(slots.size(), 64u);
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), slots.size());
  int freed = slots.back();
  lzma::disarm_removal(slots.back());
  EXPECT_EQ(lzma::arm_removal(AT_FDCWD, x.c_str()), freed);
  slots.back() = freed;
  for (int &slot : slots)
    lzma::disarm_removal(slot);
  EXPECT_TRUE(exists(x));

  // Removing now goes through the slot and frees it.
  int slot = lzma::arm_removal(AT_FDCWD, x.c_str());
  lzma::remove_now(slot);
  EXPECT_EQ(slot, lzma::kNoRemoval);
  EXPECT_FALSE(exists(x));
  lzma::remove_now(slot);  // nothing left to do
}

TEST(InterruptTable, ANameTooLongForASlotIsRefused) {
  std::string name(8192, 'n');
  EXPECT_EQ(lzma::arm_removal(AT_FDCWD, name.c_str()), lzma::kNoRemoval);
}

} // namespace
