// How many coders may work at once: the thread count, the memory bound, and the
// codec memory that one encoder or decoder takes.
#include "codec/lzma_decoder.h"
#include "codec/lzma_encoder.h"
#include "lzma/coder_count.h"
#include "lzma/settings.h"
#include "lzma/system_limits.h"
#include "support/address_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = 1 << 20;

class CoderCount : public ::testing::Test {
protected:
  void SetUp() override { lzma::reset_settings(); }
  void TearDown() override { lzma::reset_settings(); }
};

TEST_F(CoderCount, LowerOfThreadsAndWhatFitsButAtLeastOne) {
  const struct {
    unsigned threads;
    uint64_t bound, per_coder;
    unsigned coders;
  } cases[] = {
      {4, 1000, 100, 4},       // the threads are the limit
      {4, 250, 100, 2},        // the memory is, rounded down
      {4, 399, 100, 3},
      {4, 50, 100, 1},         // one coder always runs
      {1, 0, 100, 1},
      {16, UINT64_MAX, 1, 16},
      {3, 1000, UINT64_MAX, 1},
      {8, 1000, 0, 8},         // a coder that needs nothing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, bound " << c.bound << ", "
                                    << c.per_coder << " a coder");
    EXPECT_EQ(lzma::coders_at_once(c.threads, c.bound, c.per_coder), c.coders);
  }
}

// Runs body in a forked child; true when it exited with 0 (body returned true).
bool in_child(const std::function<bool()> &body) {
  pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(body() ? 0 : 1);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CoderCount, ZeroThreadsMeansTheProcessorsThisProcessMayUse) {
  cpu_set_t mask;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  lzma::settings.threads = 0;
  EXPECT_EQ(lzma::requested_threads(), lzma::usable_processors());
  EXPECT_GE(lzma::usable_processors(), 1u);
  EXPECT_LE(lzma::usable_processors(), static_cast<unsigned>(CPU_COUNT(&mask)));
  // Pinned to one or two processors, as taskset -c 0,1 does.
  EXPECT_TRUE(in_child([] {
    cpu_set_t few;
    CPU_ZERO(&few);
    CPU_SET(0, &few);
    CPU_SET(1, &few);
    if (::sched_setaffinity(0, sizeof few, &few) != 0)
      return false;
    lzma::settings.threads = 0;
    // Fewer still under a quota of the control group.
    return lzma::requested_threads() >= 1 &&
           lzma::requested_threads() <= static_cast<unsigned>(CPU_COUNT(&few));
  }));
  EXPECT_TRUE(in_child([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    lzma::settings.threads = 0;
    return ::sched_setaffinity(0, sizeof one, &one) == 0 && lzma::requested_threads() == 1;
  }));
  lzma::settings.threads = 3;
  EXPECT_EQ(lzma::requested_threads(), 3u);
  lzma::reset_settings();
  EXPECT_EQ(lzma::requested_threads(), 1u);
}

TEST_F(CoderCount, BoundIsTheOptionOrHalfThePhysicalMemoryWithinTheLimits) {
  uint64_t physical = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                      static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t headroom = lzma::memory_headroom();
  const uint64_t within = headroom == UINT64_MAX ? UINT64_MAX : headroom / 4 * 3;
  // The headroom moves a little with what the test itself maps.
  EXPECT_LE(lzma::memory_bound(), physical / 2);
  EXPECT_GE(lzma::memory_bound(), std::min(physical / 2, within) / 10 * 9);
  lzma::settings.memory_limit = 5 * MiB;
  EXPECT_EQ(lzma::memory_bound(), 5 * MiB);
#ifndef VIZI_NO_ADDRESS_LIMIT
  // An address-space limit lowers both; --memory too.
  EXPECT_TRUE(in_child([] {
    struct rlimit limit = {2048 * MiB, 2048 * MiB};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      return false;
    lzma::settings.memory_limit = 0;
    uint64_t bound = lzma::memory_bound();
    lzma::settings.memory_limit = 4096 * MiB;
    return bound > 0 && bound <= 1536 * MiB && lzma::memory_bound() <= 1536 * MiB;
  }));
#endif
}

TEST_F(CoderCount, InputsOpenAtOnceFollowTheFreeDescriptors) {
  EXPECT_TRUE(in_child([] {
    struct rlimit limit = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return false;
    uint64_t free = lzma::free_descriptors();
    unsigned open = lzma::inputs_open_at_once();
    return free < 64 && free > 32 && open >= 1 && open * lzma::kDescriptorsPerInput + 8 <= free;
  }));
  EXPECT_TRUE(in_child([] {
    struct rlimit limit = {4, 4};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && lzma::inputs_open_at_once() == 1;
  }));
}

TEST_F(CoderCount, EncoderMemoryFollowsTheLevelAndTheOverrides) {
  lzma::settings.compression_mode = 9;
  uint64_t best = lzma::encoder_memory();
  // About 370 MiB: a 32 MiB window with its binary-tree match finder.
  EXPECT_GT(best, 360 * MiB);
  EXPECT_LT(best, 380 * MiB);
  lzma::settings.compression_mode = 7;
  uint64_t normal = lzma::encoder_memory();
  EXPECT_LT(normal, best);
  lzma::settings.compression_mode = 1;
  EXPECT_LT(lzma::encoder_memory(), normal);
  lzma::settings.compression_mode = 7;
  lzma::settings.advanced_options.dictionary_size = 1u << 25;
  EXPECT_EQ(lzma::encoder_memory(), best);
}

TEST_F(CoderCount, MemoryBoundLowersTheCodersOfACompressingRun) {
  lzma::settings.compression_mode = 9;
  lzma::settings.threads = 8;
  lzma::settings.memory_limit = 3 * lzma::compression_memory() + 1;
  EXPECT_EQ(lzma::compression_coders(), 3u);
  lzma::settings.memory_limit = 1 * MiB;
  EXPECT_EQ(lzma::compression_coders(), 1u);
  lzma::settings.memory_limit = UINT64_MAX;
  EXPECT_EQ(lzma::compression_coders(), 8u);
}

TEST_F(CoderCount, EncoderMemoryFollowsTheSizeHint) {
  NCompress::NLZMA::CEncoder encoder;
  const PROPID id = NCoderPropID::kDictionarySize;
  PROPVARIANT value;
  value.vt = VT_UI4;
  value.ulVal = 1u << 20;
  ASSERT_EQ(encoder.SetCoderProperties(&id, &value, 1), S_OK);
  uint64_t whole = encoder.MemoryUsage();
  // A size hint below the dictionary gives a smaller window, and less memory.
  encoder.SetInputSizeHint(4096);
  EXPECT_LT(encoder.MemoryUsage(), whole);
  encoder.SetInputSizeHint(UINT64_MAX);
  EXPECT_EQ(encoder.MemoryUsage(), whole);
}

TEST_F(CoderCount, DecoderMemoryFollowsTheHeader) {
  // lc 3, lp 0, pb 2 (93) with windows of 64 KiB and 32 MiB.
  const uint8_t small[5] = {93, 0x00, 0x00, 0x01, 0x00};
  const uint8_t large[5] = {93, 0x00, 0x00, 0x00, 0x02};
  uint64_t s = NCompress::NLZMA::CDecoder::MemoryUsage(small, 5);
  uint64_t l = NCompress::NLZMA::CDecoder::MemoryUsage(large, 5);
  EXPECT_GT(s, 64 * 1024u);
  EXPECT_LT(s, 1 * MiB);
  EXPECT_GT(l, 32 * MiB);
  EXPECT_LT(l, 33 * MiB);
  // lc + lp above 4, for the own decoder: its 64 KiB window and literal
  // coders of 0x300 probabilities of 2 bytes for each of the 2^(lc + lp)
  // contexts (2^5 here: 48 KiB; 2^12 for lc 8 + lp 4: 6 MiB).
  const uint8_t wide[5] = {4 + 9 * 1, 0x00, 0x00, 0x01, 0x00};  // lc 4, lp 1
  const uint8_t widest[5] = {224, 0x00, 0x00, 0x01, 0x00};       // lc 8, lp 4, pb 4
  uint64_t w = NCompress::NLZMA::CDecoder::MemoryUsage(wide, 5);
  uint64_t ww = NCompress::NLZMA::CDecoder::MemoryUsage(widest, 5);
  EXPECT_GT(w, 64 * 1024u + 48 * 1024u);
  EXPECT_LT(w, 1 * MiB);
  EXPECT_GT(ww, 64 * 1024u + 6 * MiB);
  EXPECT_LT(ww, 7 * MiB);
  // What the decoder refuses has no size.
  const uint8_t bad_byte[5] = {225, 0, 0, 1, 0};
  EXPECT_EQ(NCompress::NLZMA::CDecoder::MemoryUsage(bad_byte, 5), UINT64_MAX);
  EXPECT_EQ(NCompress::NLZMA::CDecoder::MemoryUsage(small, 4), UINT64_MAX);
}

TEST_F(CoderCount, AdmittedWhileTheCodersAndTheirMemoryFit) {
  const struct {
    unsigned running;
    uint64_t used, cost;
    unsigned coders;
    uint64_t bound;
    bool admitted;
  } cases[] = {
      {0, 0, UINT64_MAX, 4, 100, true},   // the first always runs
      {0, 0, 500, 1, 100, true},
      {1, 40, 60, 4, 100, true},          // exactly at the bound
      {1, 40, 61, 4, 100, false},
      {3, 30, 10, 4, 100, true},
      {4, 40, 10, 4, 100, false},         // every coder busy
      {1, UINT64_MAX, 1, 4, 100, false},  // one that runs alone
      {1, 10, UINT64_MAX, 4, 100, false},
      {2, 0, 0, 8, 0, true},              // skipped inputs need nothing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << " running with " << c.used << ", cost "
                                    << c.cost << ", " << c.coders << " coders, bound "
                                    << c.bound);
    EXPECT_EQ(lzma::coder_admitted(c.running, c.used, c.cost, c.coders, c.bound), c.admitted);
  }
}

TEST_F(CoderCount, DecoderMemoryOfANamedFile) {
  char dir_template[] = "/tmp/vizi-coders-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const uint8_t large[5] = {93, 0x00, 0x00, 0x00, 0x02};
  const std::string packed = dir + "/f.lzma", fifo = dir + "/fifo", link = dir + "/link";
  int fd = ::open(packed.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, large, 5), 5);
  ::close(fd);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f.lzma", link.c_str()), 0);
  const uint64_t wanted = NCompress::NLZMA::CDecoder::MemoryUsage(large, 5);
  EXPECT_EQ(lzma::decoder_memory(packed, false), wanted);
  EXPECT_EQ(lzma::decoder_memory(link, true), wanted);
  EXPECT_EQ(lzma::decoder_memory(link, false), 0u);        // refused, never coded
  EXPECT_EQ(lzma::decoder_memory(dir, false), 0u);         // a directory
  EXPECT_EQ(lzma::decoder_memory(dir + "/none", false), 0u);
  EXPECT_EQ(lzma::decoder_memory(fifo, false), UINT64_MAX);  // coded alone
  for (const std::string &name : {packed, fifo, link})
    ::unlink(name.c_str());
  ::rmdir(dir.c_str());
}

} // namespace
