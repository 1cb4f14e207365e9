// Interruption at random moments: a named file is compressed or decompressed
// and the program gets SIGINT, SIGTERM or SIGHUP after a random delay, which
// may fall before it has started, while it works, or after it has finished.
// Whatever the moment, nothing may be lost: either the output is absent and the
// input intact, or the output is complete and correct; and the input is gone
// only in that last case.
//
// The delays are drawn from a fixed seed, shown with every failure; the range
// is set from the length of an uninterrupted run, so that the three kinds of
// moment are all drawn on any machine. A second test sends the signal at
// chosen system calls around the output, which random delays rarely hit. A
// third kills the program at random moments, where nothing can be cleaned up.
// A fourth does the same to runs of -T 16 over thousands of inputs, where the
// signal must also end the process promptly.
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

constexpr unsigned kSeed = 4041;
constexpr int kRuns = 50;

bool decodes_to(const std::string &file, const std::string &expected) {
  CMyComPtr<ISequentialInStream> in(new MemoryInStream(file));
  auto *sink = new MemoryOutStream;
  CMyComPtr<ISequentialOutStream> out(sink);
  NCompress::NLZMA::CDecoder decoder;
  try {
    lzma::decode(&decoder, in, out);
  } catch (const lzma::Exception &) {
    return false;
  }
  return sink->data() == expected;
}

struct Job {
  bool compress;
  std::string input_name, output_name;
  std::string input;  // the input file's content
  std::string data;   // what the output holds, compressed or not
  std::vector<std::string> args;
};

RunOptions options_for(const ScratchDir &dir) {
  RunOptions options;
  options.cwd = dir.path();
  options.argv0 = "vizi";
  return options;
}

struct Left {
  bool input, output;
};

// The invariant after a run that was sent `sig`: the output is absent and the
// input intact, or the output is complete and correct; the input is gone only
// when the run finished; nothing else is left.
Left check_nothing_lost(const ScratchDir &dir, const Job &job, const RunResult &r, int sig) {
  std::set<std::string> left = listing(dir.path());
  bool has_input = left.count(job.input_name) > 0;
  bool has_output = left.count(job.output_name) > 0;
  EXPECT_EQ(left.size(), static_cast<size_t>(has_input) + static_cast<size_t>(has_output))
      << "stray files";
  if (r.signal != 0) {
    EXPECT_EQ(r.signal, sig);
  } else {
    // Not interrupted: a finished run, which replaced its input.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_input);
  }
  EXPECT_TRUE(has_input || has_output) << "input and output both gone";
  if (has_input) {
    EXPECT_TRUE(read_file(dir / job.input_name) == job.input) << "input changed";
  }
  if (has_output) {
    std::string output = read_file(dir / job.output_name);
    bool correct = job.compress ? decodes_to(output, job.data)
                                : output == job.data;
    EXPECT_TRUE(correct) << "incomplete or wrong output of " << output.size() << " bytes";
  }
  return {has_input, has_output};
}

double seconds_for(const Job &job) {
  ScratchDir dir;
  write_file(dir / job.input_name, job.input);
  auto start = std::chrono::steady_clock::now();
  RunResult r = run_program(job.args, options_for(dir));
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{job.output_name});
  return taken.count();
}

// A delay for the signal: one run in eight is signalled at once, the others up
// to half as long again as an uninterrupted run takes.
double random_delay(std::mt19937 &random, double longest) {
  std::uniform_real_distribution<double> spread(0.0, 1.5 * longest);
  return random() % 8 == 0 ? 0.0 : spread(random);
}

// Runs the job in dir, with its input in place, and sends sig after delay.
RunResult run_signalled_after(const ScratchDir &dir, const Job &job, int sig, double delay) {
  write_file(dir / job.input_name, job.input);
  RunOptions options = options_for(dir);
  options.while_running = [&](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    ::kill(pid, sig);
  };
  return run_program(job.args, options);
}

TEST(InterruptAtRandom, NothingIsLost) {
  // Text and noise: long enough to be caught at work, and the output is
  // written in more than one piece when decompressing.
  std::string data = sample_text(1u << 20) + random_bytes(640u << 10, 17);
  std::string packed = compress_named(data, {"-1"});
  ASSERT_TRUE(decodes_to(packed, data));

  Job jobs[2] = {{true, "data", "data.lzma", data, data, {"-1", "data"}},
                 {false, "data.lzma", "data", packed, data, {"-d", "data.lzma"}}};
  double longest[2] = {seconds_for(jobs[0]), seconds_for(jobs[1])};
  ASSERT_FALSE(HasFailure());

  std::mt19937 random(kSeed);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int absent = 0, complete_kept = 0, complete_replaced = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Job &job = jobs[run % 2];
    int sig = signals[random() % 3];
    double delay = random_delay(random, longest[run % 2]);
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", run " + std::to_string(run) + ": " +
                 (job.compress ? "compressing" : "decompressing") + ", signal " +
                 std::to_string(sig) + " after " + std::to_string(delay) + " s");
    ScratchDir dir;
    RunResult r = run_signalled_after(dir, job, sig, delay);

    Left left = check_nothing_lost(dir, job, r, sig);
    if (!left.output)
      ++absent;
    else if (left.input)
      ++complete_kept;
    else
      ++complete_replaced;
    if (HasFailure())
      break;
  }
  std::cout << "interruptions: " << absent << " with no output, " << complete_kept
            << " finished with the input kept, " << complete_replaced << " finished\n";
}

// SIGKILL cannot be caught, so nothing is cleaned up; what is left must still
// lose nothing: the final name is absent or holds the complete, correct output
// (never a partial one), the input is there unless that output is complete, and
// anything else left is a temporary file of the output, never a final name.
TEST(KillAtRandom, TheFinalNameIsAbsentOrComplete) {
  constexpr unsigned kKillSeed = 5151;
  std::cout << "seed " << kKillSeed << "\n";
  std::string data = sample_text(1u << 20) + random_bytes(640u << 10, 19);
  std::string packed = compress_named(data, {"-1"});
  Job jobs[2] = {{true, "data", "data.lzma", data, data, {"-1", "data"}},
                 {false, "data.lzma", "data", packed, data, {"-d", "data.lzma"}}};
  double longest[2] = {seconds_for(jobs[0]), seconds_for(jobs[1])};
  ASSERT_FALSE(HasFailure());

  std::mt19937 random(kKillSeed);
  int absent = 0, complete = 0, temporary_left = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Job &job = jobs[run % 2];
    double delay = random_delay(random, longest[run % 2]);
    SCOPED_TRACE("seed " + std::to_string(kKillSeed) + ", run " + std::to_string(run) + ": " +
                 (job.compress ? "compressing" : "decompressing") + ", SIGKILL after " +
                 std::to_string(delay) + " s");
    ScratchDir dir;
    RunResult r = run_signalled_after(dir, job, SIGKILL, delay);
    EXPECT_TRUE(r.signal == SIGKILL || r.status == 0) << r.err;

    std::set<std::string> left = listing(dir.path());
    bool has_input = left.erase(job.input_name) > 0;
    bool has_output = left.erase(job.output_name) > 0;
    for (const std::string &name : left)
      EXPECT_EQ(name.rfind("." + job.output_name + ".", 0), 0u) << "stray " << name;
    temporary_left += !left.empty();
    if (has_output) {
      std::string output = read_file(dir / job.output_name);
      bool correct = job.compress ? decodes_to(output, job.data) : output == job.data;
      EXPECT_TRUE(correct) << "partial or wrong output of " << output.size() << " bytes";
      ++complete;
    } else {
      EXPECT_TRUE(has_input) << "input and output both gone";
      ++absent;
    }
    if (has_input) {
      EXPECT_TRUE(read_file(dir / job.input_name) == job.input) << "input changed";
    }
    if (HasFailure())
      break;
  }
  std::cout << "kills: " << absent << " with no output, " << complete << " with the output, "
            << temporary_left << " leaving a temporary file\n";
}

// The same invariant at chosen moments rather than random ones: the program
// runs under ptrace and gets the signal at one of the system calls around its
// output, where a random delay rarely falls. The signal is sent while the
// program is stopped there, so it arrives as that call returns.
enum class Moment {
  OutputCreated,
  OutputWritten,
  OutputSynced,
  OutputClosed,
  OutputRenamed,
  DirectorySynced,
  InputRemoved
};

const char *moment_name(Moment m) {
  switch (m) {
  case Moment::OutputCreated: return "output created";
  case Moment::OutputWritten: return "first write of the output";
  case Moment::OutputSynced: return "output flushed";
  case Moment::OutputClosed: return "output closed";
  case Moment::OutputRenamed: return "output renamed to its final name";
  case Moment::DirectorySynced: return "directory flushed";
  case Moment::InputRemoved: return "input removed";
  }
  return "";
}

// The kernel's record for PTRACE_GET_SYSCALL_INFO (linux/ptrace.h, which does
// not mix with sys/ptrace.h).
struct SyscallEntry {
  uint64_t nr;
  uint64_t args[6];
};
struct SyscallExit {
  int64_t rval;
  uint8_t is_error;
};
struct SyscallInfo {
  uint8_t op;
  uint8_t pad[3];
  uint32_t arch;
  uint64_t instruction_pointer;
  uint64_t stack_pointer;
  union {
    SyscallEntry entry;
    SyscallExit exit;
  };
};
constexpr uint8_t kSyscallEntry = 1, kSyscallExit = 2;

std::string string_at(pid_t pid, uint64_t address) {
  char buffer[512];
  struct iovec local = {buffer, sizeof buffer - 1};
  struct iovec remote = {reinterpret_cast<void *>(address), sizeof buffer - 1};
  ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (got <= 0)
    return "";
  buffer[got] = '\0';
  return buffer;
}

bool is_call(uint64_t nr, long a, long b) {
  return nr == static_cast<uint64_t>(a) || nr == static_cast<uint64_t>(b);
}

// Starts the program in dir with args, its standard streams on /dev/null, to
// be traced: it stops at the exec (it ends with status 126 where ptrace is
// not allowed).
pid_t start_traced(const ScratchDir &dir, const std::vector<std::string> &args) {
  std::string path = binary_path("vizi");
  std::vector<std::string> strings = {"vizi"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char *> argv = null_ended(strings);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.path().c_str()) != 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      ::_exit(126);
    // A sanitized build's leak checker cannot run under ptrace and would fail
    // a run that ends normally.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the program in dir under ptrace, following its threads (an output may
// be flushed and closed on another thread than the one that wrote it), and
// sends sig at the moment. *reached says whether the moment came; the result
// holds how the program ended.
RunResult run_traced(const ScratchDir &dir, const Job &job, Moment moment, int sig,
                     bool *reached) {
  RunResult result;
  *reached = false;
  pid_t pid = start_traced(dir, job.args);
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped at the exec
  if (!WIFSTOPPED(status)) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                                    PTRACE_O_TRACECLONE));
#ifdef SYS_open
  const long kOpen = SYS_open;
#else
  const long kOpen = SYS_openat;
#endif
#ifdef SYS_unlink
  const long kUnlink = SYS_unlink;
#else
  const long kUnlink = SYS_unlinkat;
#endif
  struct Call {
    uint64_t nr = 0;
    uint64_t args[6] = {};
  };
  std::map<pid_t, Call> calls;  // per thread, the call it is in
  long out_fd = -1;
  bool renamed = false;
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  for (;;) {
    pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0)
      break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      continue;
    }
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    bool hit = false;
    if (stop == (SIGTRAP | 0x80)) {
      SyscallInfo info;
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void *>(sizeof info), &info) >
          0) {
        Call &call = calls[tid];
        const uint64_t nr = call.nr;
        const uint64_t *args = call.args;
        if (info.op == kSyscallEntry) {
          call.nr = info.entry.nr;
          std::copy(info.entry.args, info.entry.args + 6, call.args);
          if (moment == Moment::InputRemoved && is_call(call.nr, kUnlink, SYS_unlinkat))
            hit = string_at(tid, call.nr == SYS_unlinkat ? call.args[1] : call.args[0]) ==
                  job.input_name;
        } else if (info.op == kSyscallExit && !info.exit.is_error) {
          // The output is written under a temporary name: ".", its name, "." and more.
          std::string temporary_prefix = "." + job.output_name + ".";
          if (is_call(nr, kOpen, SYS_openat) &&
              string_at(tid, nr == SYS_openat ? args[1] : args[0]).rfind(temporary_prefix, 0) ==
                  0) {
            out_fd = info.exit.rval;
            hit = moment == Moment::OutputCreated;
          } else if (is_call(nr, SYS_renameat2, SYS_renameat) &&
                     string_at(tid, args[3]) == job.output_name) {
            renamed = true;
            hit = moment == Moment::OutputRenamed;
          } else if (renamed && nr == SYS_fsync) {
            hit = moment == Moment::DirectorySynced;
          } else if (out_fd >= 0 && static_cast<long>(args[0]) == out_fd) {
            hit = (moment == Moment::OutputWritten && nr == SYS_write) ||
                  (moment == Moment::OutputSynced && nr == SYS_fsync) ||
                  (moment == Moment::OutputClosed && nr == SYS_close);
          }
        }
      }
    } else if (stop == SIGTRAP && (status >> 16) != 0) {
      // A new thread: it is followed from its first stop on.
    } else if (stop != SIGSTOP) {
      deliver = stop;  // a signal for the program: hand it on
    }
    if (hit && !*reached) {
      *reached = true;
      ::kill(pid, sig);
    }
    const long request = *reached ? PTRACE_CONT : PTRACE_SYSCALL;
    ::ptrace(static_cast<__ptrace_request>(request), tid, nullptr,
             reinterpret_cast<void *>(static_cast<long>(deliver)));
  }
  return result;
}

TEST(InterruptAtChosenMoments, NothingIsLost) {
  std::string data = sample_text(300000) + random_bytes(100000, 23);
  std::string packed = compress_named(data, {"-1"});
  Job jobs[2] = {{true, "data", "data.lzma", data, data, {"-1", "data"}},
                 {false, "data.lzma", "data", packed, data, {"-d", "data.lzma"}}};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int round = 0;
  for (const Job &job : jobs) {
    for (Moment moment : {Moment::OutputCreated, Moment::OutputWritten, Moment::OutputSynced,
                          Moment::OutputClosed, Moment::OutputRenamed, Moment::DirectorySynced,
                          Moment::InputRemoved}) {
      int sig = signals[round++ % 3];
      SCOPED_TRACE(std::string(job.compress ? "compressing" : "decompressing") + ", signal " +
                   std::to_string(sig) + " at: " + moment_name(moment));
      ScratchDir dir;
      write_file(dir / job.input_name, job.input);
      bool reached = false;
      RunResult r = run_traced(dir, job, moment, sig, &reached);
      if (!reached && moment == Moment::OutputCreated && r.status == 126)
        GTEST_SKIP() << "ptrace is not allowed here";
      EXPECT_TRUE(reached) << "the moment never came";
      EXPECT_EQ(r.signal, sig);
      check_nothing_lost(dir, job, r, sig);
    }
  }
}

// -T 16 over thousands of empty inputs and a hundred small ones, signalled at
// random moments: by SIGTERM, SIGINT, SIGHUP or SIGPIPE from outside, by
// SIGKILL, or by a standard error that its reader closes after the first
// line (the next line raises SIGPIPE). Every run but the killed ones must end
// by its signal (or have finished before it came) within a generous bound of
// it, leaving no temporary file; in every run each input is intact or has
// its complete output. VIZI_MANY_INTERRUPTS sets the number of runs and
// VIZI_MANY_SEED the seed, for a long measurement (scripts/many-interrupts);
// the suite runs two of each kind.
unsigned many_seed() {
  const char *text = std::getenv("VIZI_MANY_SEED");
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::atoi(text)) : 1818;
}
constexpr int kEmptyInputs = 2000;
constexpr int kSmallInputs = 100;
// How long a run may outlive its signal here: the promise is a second; the
// bound leaves room for a machine busy with other builds.
constexpr double kOutliveBound = 3.0;

int many_runs() {
  const char *text = std::getenv("VIZI_MANY_INTERRUPTS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

std::map<std::string, std::string> many_inputs(int empty_inputs) {
  std::map<std::string, std::string> files;
  char name[16];
  for (int i = 0; i < empty_inputs; ++i) {
    std::snprintf(name, sizeof name, "e%04d", i);
    files[name] = "";
  }
  for (int i = 0; i < kSmallInputs; ++i) {
    std::snprintf(name, sizeof name, "s%03d", i);
    files[name] = sample_text(static_cast<size_t>(2000 + 97 * i));
  }
  return files;
}

// Whether the process has ended (a zombie, or already reaped).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Where each thread of a process that did not end is: its state, the kernel
// function it waits in and its system call, for the report of a hang.
std::string threads_of(pid_t pid) {
  std::string text;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const std::string &tid : listing(tasks)) {
    std::ifstream stat(tasks + "/" + tid + "/stat"), wchan(tasks + "/" + tid + "/wchan"),
        call(tasks + "/" + tid + "/syscall");
    std::string line, waits, syscall;
    std::getline(stat, line);
    std::getline(wchan, waits);
    std::getline(call, syscall);
    size_t close = line.rfind(')');
    text += tid + " " + (close != std::string::npos ? line.substr(close + 2, 1) : "?") + " " +
            waits + " [" + syscall + "]\n";
  }
  return text;
}

enum class Kind { term, interrupt, hangup, pipe, kill, closed_error };

struct ManyRun {
  RunResult result;
  bool hung = false;
  std::string threads;  // of a hung run
  double outlived = 0;  // seconds from the signal to the end (0 for closed_error)
};

// Runs vizi over the inputs in dir; a watcher sends the signal after delay
// and waits for the end (SIGKILL after ten seconds without it: a hang).
ManyRun run_many(const ScratchDir &dir, const std::vector<std::string> &args, Kind kind,
                 int sig, double delay) {
  ManyRun run;
  RunOptions options = options_for(dir);
  if (kind == Kind::closed_error)
    options.stderr_lines = 1;
  std::thread watcher;
  options.while_running = [&](pid_t pid) {
    watcher = std::thread([&run, pid, kind, sig, delay] {
      std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
      if (kind != Kind::closed_error) {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));  // the random moment
        sent = std::chrono::steady_clock::now();
        ::kill(pid, sig);
      }
      if (!wait_for([&] { return has_ended(pid); })) {
        run.hung = true;
        run.threads = threads_of(pid);
        ::kill(pid, SIGKILL);
      }
      if (kind != Kind::closed_error)
        run.outlived =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    });
  };
  run.result = run_program(args, options);
  watcher.join();
  return run;
}

// The runs of one -T setting over the inputs of many_inputs(empty_inputs).
void interrupt_many_at_random(const std::string &threads, int empty_inputs) {
  const std::map<std::string, std::string> files = many_inputs(empty_inputs);
  const std::string empty_output = compress_named("");
  std::vector<std::string> names;
  for (const auto &file : files)
    names.push_back(file.first);

  // An uninterrupted run, for the range of the random moments.
  double longest;
  {
    ScratchDir dir;
    for (const auto &file : files)
      write_file(dir / file.first, file.second);
    std::vector<std::string> args = {threads, "-v", "-k"};
    args.insert(args.end(), names.begin(), names.end());
    auto start = std::chrono::steady_clock::now();
    RunResult r = run_program(args, options_for(dir));
    longest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  }

  const Kind kinds[] = {Kind::term, Kind::interrupt, Kind::hangup,
                        Kind::pipe, Kind::kill,      Kind::closed_error};
  const int signal_of[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGKILL, SIGPIPE};
  const int runs = many_runs();
  const unsigned seed = many_seed();
  std::mt19937 random(seed);
  int hung = 0, leftovers = 0, finished = 0;
  double slowest = 0;
  for (int run = 0; run < runs; ++run) {
    const size_t k = static_cast<size_t>(run) % 6;
    const Kind kind = kinds[k];
    const int sig = signal_of[k];
    const bool keep = random() % 2 == 0;
    const double delay = random_delay(random, longest);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) +
                 ": signal " + std::to_string(sig) +
                 (kind == Kind::closed_error ? " by a closed standard error" : "") + " after " +
                 std::to_string(delay) + " s" + (keep ? ", -k" : ""));
    ScratchDir dir;
    for (const auto &file : files)
      write_file(dir / file.first, file.second);
    std::vector<std::string> args = {threads, "-v"};
    if (keep)
      args.push_back("-k");
    args.insert(args.end(), names.begin(), names.end());
    ManyRun r = run_many(dir, args, kind, sig, delay);

    EXPECT_FALSE(r.hung) << "still running ten seconds after the signal:\n" << r.threads;
    hung += r.hung;
    if (r.result.signal != 0) {
      EXPECT_EQ(r.result.signal, sig);
      if (kind != Kind::kill) {
        EXPECT_LT(r.outlived, kOutliveBound);
        slowest = std::max(slowest, r.outlived);
      }
    } else {
      EXPECT_EQ(r.result.status, 0) << r.result.err.substr(0, 500);
      EXPECT_NE(kind, Kind::closed_error) << "a closed standard error went unnoticed";
      ++finished;
    }
    std::set<std::string> left = listing(dir.path());
    bool temporary = false;
    for (const std::string &name : left)
      temporary = temporary || name[0] == '.';
    leftovers += temporary;
    if (kind != Kind::kill) {
      EXPECT_FALSE(temporary) << "a temporary file was left";
    }
    for (const auto &file : files) {
      bool has_input = left.count(file.first) > 0;
      bool has_output = left.count(file.first + ".lzma") > 0;
      EXPECT_TRUE(has_input || has_output) << file.first << ": input and output both gone";
      if (keep || r.result.signal == 0) {
        EXPECT_EQ(has_input, keep) << file.first;
      }
      if (has_input) {
        EXPECT_TRUE(read_file(dir / file.first) == file.second) << file.first << " changed";
      }
      if (has_output) {
        std::string output = read_file(dir / (file.first + ".lzma"));
        EXPECT_TRUE(file.second.empty() ? output == empty_output : decodes_to(output, file.second))
            << file.first << ".lzma is incomplete or wrong";
      }
      if (::testing::Test::HasFailure())
        break;
    }
    if (::testing::Test::HasFailure())
      break;
  }
  std::cout << runs << " runs of " << threads << " over " << files.size() << " inputs (" << longest
            << " s uninterrupted): " << hung << " hung, " << leftovers
            << " with temporary files left (killed runs may), " << finished
            << " finished before the signal; the slowest ended " << slowest
            << " s after its signal\n";
}

TEST(InterruptManyAtRandom, EndsPromptlyAndLosesNothing) {
  interrupt_many_at_random("-T16", kEmptyInputs);
}

// One coder: inputs wait, renamed and kept, for a shared flush of their
// directory while the next ones are coded and their outputs flushed on a
// thread of their own; a signal at any moment leaves each input intact or
// beside its complete output. Fewer inputs, since each output is flushed.
TEST(InterruptManyAtRandom, OneCoderLosesNothing) {
  interrupt_many_at_random("-T1", kEmptyInputs / 8);
}

} // namespace

// What a traced run did to the directory: in the order the calls returned,
// the renames to final names, the flushes of directory descriptors and of
// files in the directory, and the removals of inputs, on every thread of the
// program.
struct DirectoryCall {
  enum Kind { Rename, DirectoryFlush, FileFlush, Remove } kind;
  std::string name;  // the final name, the file flushed, or the input removed
  std::string from;  // the name a rename moved
};

// The path a descriptor of the process is open on.
std::string descriptor_target(pid_t pid, int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// Runs the program in dir under ptrace, following its threads, and records
// its renames, directory flushes and removals, and when `opened` is given the
// paths it opened. Returns false when ptrace is not allowed here.
bool trace_directory_calls(const ScratchDir &dir, const std::vector<std::string> &args,
                           std::vector<DirectoryCall> &calls, RunResult &result,
                           std::vector<std::string> *opened = nullptr) {
  pid_t pid = start_traced(dir, args);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                                    PTRACE_O_TRACECLONE));
  std::map<pid_t, std::pair<uint64_t, std::vector<uint64_t>>> entries;  // per thread
  std::map<pid_t, std::string> flushing;  // per thread, what its fsync flushes
  char resolved[PATH_MAX];
  const std::string directory = ::realpath(dir.path().c_str(), resolved) ? resolved : dir.path();
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  for (;;) {
    pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0)
      break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      continue;
    }
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      SyscallInfo info;
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void *>(sizeof info), &info) >
          0) {
        auto &entry = entries[tid];
        if (info.op == kSyscallEntry) {
          entry.first = info.entry.nr;
          entry.second.assign(info.entry.args, info.entry.args + 6);
          // What the descriptor is open on, looked at while it surely is
          // (the numbers of descriptors closed and opened on other threads
          // meanwhile say nothing in the order their calls are seen here).
          if (entry.first == SYS_fsync)
            flushing[tid] = descriptor_target(pid, static_cast<int>(info.entry.args[0]));
        } else if (info.op == kSyscallExit && !info.exit.is_error && entry.second.size() == 6) {
          const uint64_t nr = entry.first;
          const std::vector<uint64_t> &a = entry.second;
          if (nr == SYS_renameat2 || nr == SYS_renameat)
            calls.push_back({DirectoryCall::Rename, string_at(tid, a[3]), string_at(tid, a[1])});
          else if (nr == SYS_fsync && flushing[tid] == directory)
            calls.push_back({DirectoryCall::DirectoryFlush, "", ""});
          else if (nr == SYS_fsync && flushing[tid].rfind(directory + "/", 0) == 0)
            calls.push_back(
                {DirectoryCall::FileFlush, flushing[tid].substr(directory.size() + 1), ""});
          else if (nr == SYS_unlinkat)
            calls.push_back({DirectoryCall::Remove, string_at(tid, a[1]), ""});
          else if (nr == SYS_openat && opened != nullptr)
            opened->push_back(string_at(tid, a[1]));
        }
      }
    } else if (stop == SIGTRAP && (status >> 16) != 0) {
      // A new thread: it is followed from its first stop on.
    } else if (stop != SIGSTOP) {
      deliver = stop;  // a signal for the program: hand it on
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
  }
  return true;
}

// Checks a traced run's order for every removed input: its output's data
// flushed before the output's rename, and a directory flush after that
// rename, before the removal. Counts the removals and directory flushes.
static void expect_flushes_before_removals(const std::vector<DirectoryCall> &calls, int &removals, int &flushes) {
  // Final names, those flushed since their rename, the files whose data
  // was flushed, and the final names of those flushed before their rename.
  std::set<std::string> renamed, flushed, data_flushed, whole;
  for (const DirectoryCall &call : calls) {
    if (call.kind == DirectoryCall::Rename) {
      renamed.insert(call.name);
      if (data_flushed.count(call.from) != 0)
        whole.insert(call.name);
    } else if (call.kind == DirectoryCall::DirectoryFlush) {
      flushed.insert(renamed.begin(), renamed.end());
      ++flushes;
    } else if (call.kind == DirectoryCall::FileFlush) {
      data_flushed.insert(call.name);
    } else {
      EXPECT_EQ(whole.count(call.name + ".lzma"), 1u)
          << call.name << " was removed before its output's data was flushed and renamed";
      EXPECT_EQ(flushed.count(call.name + ".lzma"), 1u)
          << call.name << " was removed before a flush after its output's rename";
      ++removals;
    }
  }
}

// An input goes only after its output's data was flushed, then renamed, and
// then its directory flushed; outputs renamed one after another, with one
// coder or several, may share that directory flush.
TEST(DirectoryFlushes, NoInputRemovedBeforeAFlushAfterItsRename) {
  for (const std::vector<std::string> &flags :
       {std::vector<std::string>{"-1"}, {"-1", "-T", "1"}, {"-1", "-T", "4"},
        {"-1", "-T", "16"}}) {
    std::string shown;
    for (const std::string &f : flags)
      shown += f + " ";
    SCOPED_TRACE(shown);
    ScratchDir dir;
    std::vector<std::string> args = flags;
    const int kFiles = 40;
    char name[16];
    for (int i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof name, "f%02d", i);
      write_file(dir / name, sample_text(static_cast<size_t>(100 + 37 * i)));
      args.push_back(name);
    }
    std::vector<DirectoryCall> calls;
    RunResult r;
    if (!trace_directory_calls(dir, args, calls, r))
      GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_EQ(r.status, 0);
    int removals = 0, flushes = 0;
    expect_flushes_before_removals(calls, removals, flushes);
    EXPECT_EQ(removals, kFiles);
    EXPECT_GE(flushes, 1);
    EXPECT_LE(flushes, kFiles);
    for (int i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof name, "f%02d", i);
      EXPECT_TRUE(decodes_to(read_file(dir / (std::string(name) + ".lzma")),
                             sample_text(static_cast<size_t>(100 + 37 * i))))
          << name;
    }
  }
}

// With one coder a skipped input waits for none of the flushes before it: a
// skip after every input does not make every input's directory flush its own.
// The order of each output's steps stays.
TEST(DirectoryFlushes, SkipsDoNotWaitForFlushes) {
  ScratchDir dir;
  std::vector<std::string> args = {"-1", "-T1"};
  const int kFiles = 24;
  char name[16];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "f%02d", i);
    write_file(dir / name, sample_text(static_cast<size_t>(300 + 41 * i)));
    args.push_back(name);
    std::snprintf(name, sizeof name, "d%02d", i);
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    args.push_back(name);  // a directory without -r: skipped
  }
  std::vector<DirectoryCall> calls;
  RunResult r;
  if (!trace_directory_calls(dir, args, calls, r))
    GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_EQ(r.status, 2);
  int removals = 0, flushes = 0;
  expect_flushes_before_removals(calls, removals, flushes);
  EXPECT_EQ(removals, kFiles);
  // Batches end when full or after a tenth of a second; a skip ends none.
  EXPECT_LT(flushes, kFiles / 2) << flushes << " directory flushes";
}

// The process's limits (descriptors, memory, the control group's files) are
// read to decide how many coders may start, so only when more than one is
// asked for: a run with one coder opens none of those files.
TEST(Limits, ReadOnlyWhenSeveralCodersAreAsked) {
  for (const char *threads : {"-T1", "-T2"}) {
    SCOPED_TRACE(threads);
    ScratchDir dir;
    write_file(dir / "a", sample_text(3000));
    write_file(dir / "b", sample_text(5000));
    std::vector<DirectoryCall> calls;
    std::vector<std::string> opened;
    RunResult r;
    if (!trace_directory_calls(dir, {"-1", threads, "a", "b"}, calls, r, &opened))
      GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_EQ(r.status, 0);
    // What the limits are read from (a sanitizer's runtime reads other files
    // of /proc for its own sake).
    int probes = 0;
    for (const std::string &path : opened)
      probes += path == "/proc/self/mountinfo" || path == "/proc/self/cgroup" ||
                path == "/proc/self/fd" || path.find("cgroup") != std::string::npos;
    if (std::string(threads) == "-T1") {
      EXPECT_EQ(probes, 0);
    } else {
      EXPECT_GT(probes, 0);  // the count above sees them when they are made
    }
  }
}
