// Interruption at random moments: a named file is compressed or decompressed
// and the program gets SIGINT, SIGTERM or SIGHUP after a random delay, which
// may fall before it has started, while it works, or after it has finished.
// Whatever the moment, nothing may be lost: either the output is absent and the
// input intact, or the output is complete and correct; and the input is gone
// only in that last case.
//
// The delays are drawn from a fixed seed, shown with every failure; the range
// is set from the length of an uninterrupted run, so that the three kinds of
// moment are all drawn on any machine.
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

constexpr unsigned kSeed = 4041;
constexpr int kRuns = 50;

std::set<std::string> listing(const std::string &dir) {
  std::set<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d)
    return names;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(d);
  return names;
}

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
  std::string input, expected_output;  // file contents
  std::vector<std::string> args;
};

RunOptions options_for(const ScratchDir &dir) {
  RunOptions options;
  options.cwd = dir.path();
  options.argv0 = "vizi";
  return options;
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

TEST(InterruptAtRandom, NothingIsLost) {
  // Text and noise: long enough to be caught at work, and the output is
  // written in more than one piece when decompressing.
  std::string data = sample_text(1u << 20) + random_bytes(640u << 10, 17);
  std::string packed = compress_named(data, {"-1"});
  ASSERT_TRUE(decodes_to(packed, data));

  Job jobs[2] = {{true, "data", "data.lzma", data, packed, {"-1", "data"}},
                 {false, "data.lzma", "data", packed, data, {"-d", "data.lzma"}}};
  double longest[2] = {seconds_for(jobs[0]), seconds_for(jobs[1])};
  ASSERT_FALSE(HasFailure());

  std::mt19937 random(kSeed);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int absent = 0, complete_kept = 0, complete_replaced = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Job &job = jobs[run % 2];
    int sig = signals[random() % 3];
    // One run in eight is signalled at once; the others up to half as long
    // again as an uninterrupted run takes.
    std::uniform_real_distribution<double> spread(0.0, 1.5 * longest[run % 2]);
    double delay = random() % 8 == 0 ? 0.0 : spread(random);
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", run " + std::to_string(run) + ": " +
                 (job.compress ? "compressing" : "decompressing") + ", signal " +
                 std::to_string(sig) + " after " + std::to_string(delay) + " s");

    ScratchDir dir;
    write_file(dir / job.input_name, job.input);
    RunOptions options = options_for(dir);
    options.while_running = [&](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(pid, sig);
    };
    RunResult r = run_program(job.args, options);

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
      bool correct = job.compress ? decodes_to(output, data) : output == data;
      EXPECT_TRUE(correct) << "incomplete or wrong output of " << output.size() << " bytes";
    }
    if (!has_output)
      ++absent;
    else if (has_input)
      ++complete_kept;
    else
      ++complete_replaced;
    if (HasFailure())
      break;
  }
  std::cout << "interruptions: " << absent << " with no output, " << complete_kept
            << " finished with the input kept, " << complete_replaced << " finished\n";
}

} // namespace
