/*
 * Pipes sample text through the program with no arguments, then feeds the packed output back with
 * -d and expects the same text again.
 */
#include "support/program.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(Smoke, FilterRoundTrip) {
  std::string text = sample_text(100000);
  RunOptions options;
  options.stdin_data = text;
  RunResult packed = run_program({}, options);
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  options.stdin_data = packed.out;
  RunResult unpacked = run_program({"-d"}, options);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.out, text);
}
