// Size arguments: the accepted spellings, their values, and everything refused.
#include "lzma/size_argument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct AcceptedSize {
  const char *text;
  uint64_t bytes;
};

// The last row is the largest G count that fits in 64 bits: 17179869183 is 2^34 - 1, and shifted
// left by 30 it gives 2^64 - 2^30.
const AcceptedSize kAccepted[] = {
    {"0", 0},
    {"4096", 4096},
    {"007", 7},
    {"1k", 1024},
    {"1K", 1024},
    {"1KiB", 1024},
    {"64k", 65536},
    {"1M", 1048576},
    {"1MiB", 1048576},
    {"1536MiB", 1610612736},
    {"1G", 1073741824},
    {"3GiB", 3221225472},
    {"18446744073709551615", UINT64_MAX},
    {"17179869183G", 17179869183ULL << 30},
};

TEST(SizeArgument, ReadsCountsAndBinarySuffixes) {
  for (const AcceptedSize &c : kAccepted) {
    // No row expects 12345, so a parse that returns true without storing a value still fails the
    // test.
    uint64_t bytes = 12345;
    EXPECT_TRUE(lzma::parse_size(c.text, bytes)) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

// The long G and K rows both come to exactly 2^64, one past UINT64_MAX: 2^34 * 2^30 and 2^54 *
// 2^10.
const char *const kRefused[] = {
    "", " 1", "1 ", "+1", "-1", "1.5M", "0x10", "k", "KiB", "1m", "1kib", "1Ki", "1KB",
    "1MB", "1g", "1T", "1kk", "1 k", "18446744073709551616", "99999999999999999999999",
    "17179869184G", "18014398509481984K",
};

TEST(SizeArgument, RefusesEverythingElseAndLeavesTheValue) {
  for (const char *text : kRefused) {
    uint64_t bytes = 12345;
    EXPECT_FALSE(lzma::parse_size(text, bytes)) << '"' << text << '"';
    EXPECT_EQ(bytes, 12345u) << text;
  }
}

TEST(SizeArgument, RefusesAnEmbeddedNul) {
  uint64_t bytes = 0;
  // The explicit length 3 keeps the NUL and the k; without it the string would end at "1".
  EXPECT_FALSE(lzma::parse_size(std::string("1\0k", 3), bytes));
}

} // namespace
