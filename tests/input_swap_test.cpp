// A FIFO swapped in for an input while vizi works: another process exchanges
// the input's name with a FIFO's in a loop, as fast as it can, while a third
// writes into whichever of the two is a FIFO with a reader waiting. Whatever
// vizi does, it never waits on the FIFO and never reads it: every run ends,
// every output holds the coded input or nothing, standard error says only
// that the input was refused or kept, and the input's data is never lost.
// VIZI_RACE_TRIES sets the number of runs per case (default 150).
#include "support/name_races.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const std::string kPlain = "the input's own data, which alone may be coded\n";
const std::string kFifoData = "what the FIFO's writer sends, which vizi must never read\n";

// Writes into whichever name is a FIFO that a reader holds open, until it is
// killed, so that a reader blocked on the FIFO is released (and reads
// kFifoData) instead of hanging the test. A regular file is opened without
// being written or truncated.
pid_t start_writing(const std::vector<std::string> &names) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
      for (const std::string &name : names) {
        int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
          continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
          (void)!::write(fd, kFifoData.data(), kFifoData.size());
        ::close(fd);
      }
    }
  }
  return pid;
}

struct swap_case {
  const char *label;
  std::vector<std::string> flags;
  bool decompress = false;  // the input is the coded file
  bool to_stdout = false;   // the result goes to standard output (-c, -l)
  bool removes = false;     // the input goes when it was coded
  bool link = false;        // the operand is a link to the input, followed (-f)
};

void PrintTo(const swap_case &c, std::ostream *os) { *os << c.label; }

struct tally {
  int faults = 0;   // a run that read the FIFO, lost data or said something else
  int refused = 0;  // a run that found the FIFO and refused it: the swap struck
};

// One try: the input and the FIFO beside it, swapped while vizi runs.
void one_try(const swap_case &c, const std::string &coded, tally &t) {
  ScratchDir dir;
  const std::string in = c.decompress ? "f.lzma" : "f";
  const std::string operand = c.link ? "l" : in;
  const std::string out = c.link ? "l.lzma" : c.decompress ? "f" : "f.lzma";
  const std::string in_data = c.decompress ? coded : kPlain;
  const std::string out_data = c.decompress ? kPlain : coded;
  write_file(dir / in, in_data);
  ASSERT_EQ(::mkfifo((dir / "x").c_str(), 0644), 0);
  if (c.link) {
    ASSERT_EQ(::symlink(in.c_str(), (dir / operand).c_str()), 0);
  }
  std::vector<std::string> args = c.flags;
  args.push_back(operand);
  // What the run prints when no swap strikes it.
  const RunResult clean = c.to_stdout ? run_program(args, in_dir(dir)) : RunResult{};
  ASSERT_EQ(clean.status, c.to_stdout ? 0 : -1) << clean.err;

  pid_t writer = start_writing({dir / in, dir / "x"});
  pid_t swapper = start_swapping(dir / in, dir / "x");
  RunResult r = run_program(args, in_dir(dir));
  stop_child(swapper);
  stop_child(writer);

  const std::string refusal = "vizi: " + operand + ": doesn't exist or is not a regular file\n";
  const std::string kept = "vizi: " + operand + ": changed while it was processed; not removed\n";
  bool sound = r.signal == 0 && (r.status == 0 || r.status == 2);
  sound = sound && (r.err.empty() || r.err == refusal || (c.removes && r.err == kept));
  sound = sound && (r.status == 0) == r.err.empty();
  sound = sound && (r.out.empty() || (c.to_stdout && r.out == clean.out));
  sound = sound && (!c.to_stdout || r.status != 0 || r.out == clean.out);
  // The input's data is under one of the two names, or its output is whole.
  const std::map<std::string, std::string> after = tree_of(dir.path());
  auto holds = [&](const std::string &name, const std::string &data) {
    auto it = after.find(name);
    return it != after.end() && it->second == data;
  };
  bool in_kept = holds(in, in_data) || holds("x", in_data);
  bool out_whole = holds(out, out_data);
  sound = sound && (in_kept || out_whole);
  // Nothing but the two names and the output, which is whole if there.
  for (const auto &kv : after)
    sound = sound && (kv.first == in || kv.first == "x" || (kv.first == out && out_whole) ||
                      (c.link && kv.first == operand));
  sound = sound && (out_whole || r.status != 0 || c.to_stdout);
  if (!sound)
    std::printf("%s: status %d signal %d err \"%s\" out %zu bytes\n", c.label, r.status,
                r.signal, r.err.c_str(), r.out.size());
  t.faults += !sound;
  t.refused += r.err == refusal;
}

class FifoSwap : public ::testing::TestWithParam<swap_case> {};

TEST_P(FifoSwap, NeverWaitsOnOrReadsTheFifo) {
  const swap_case &c = GetParam();
  const std::string coded = compress_named(kPlain);
  tally t;
  const int n = race_tries();
  for (int i = 0; i < n && !HasFatalFailure(); ++i)
    one_try(c, coded, t);
  std::printf("%s: %d tries: %d faults, %d refused the FIFO\n", c.label, n, t.faults, t.refused);
  EXPECT_EQ(t.faults, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FifoSwap,
    ::testing::Values(swap_case{"compress", {}, false, false, true},
                      swap_case{"keep", {"-k"}, false, false, false},
                      swap_case{"decompress", {"-d"}, true, false, true},
                      swap_case{"test", {"-t"}, true, true, false},
                      swap_case{"to_stdout", {"-c"}, false, true, false},
                      swap_case{"two_coders", {"-T", "2", "-k"}, false, false, false},
                      swap_case{"followed_link", {"-f", "-k"}, false, false, false, true},
                      swap_case{"list", {"-l"}, true, true, false},
                      swap_case{"list_verbose", {"-lv"}, true, true, false}),
    [](const ::testing::TestParamInfo<swap_case> &param) { return std::string(param.param.label); });

} // namespace
