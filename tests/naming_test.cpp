// Output names, the verbose status line and the ratio text, in process.
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Start values, then the suffix as -S would leave it.
void use_suffix(const char *value) {
  lzma::reset_settings();
  lzma::settings.suffix = value;
}

// The suffix, the mode and the keep flag are process-wide variables that the tests write directly,
// so the fixture puts the start values back after each test.
class Naming : public ::testing::Test {
protected:
  // A failed ASSERT only leaves the test body, so this still runs and the next test does not see a
  // leftover suffix.
  void TearDown() override { lzma::reset_settings(); }
};

// The table is walked until a null pair, and this pins both its order and its end. The assertions
// on from stop the test early: were row 0 already the end, reading row 1 would go past the array.
TEST_F(Naming, TableOfKnownSuffixes) {
  const lzma::extension_pair *rows = lzma::known_extensions;
  ASSERT_NE(rows[0].from, nullptr);
  EXPECT_STREQ(rows[0].from, ".lzma");
  // An empty replacement means the ending is just cut off, while ".tlz" stands for a tar archive
  // and is exchanged: "src.tlz" becomes "src.tar".
  EXPECT_STREQ(rows[0].to, "");
  ASSERT_NE(rows[1].from, nullptr);
  EXPECT_STREQ(rows[1].from, ".tlz");
  EXPECT_STREQ(rows[1].to, ".tar");
  EXPECT_EQ(rows[2].from, nullptr);
  EXPECT_EQ(rows[2].to, nullptr);
}

TEST_F(Naming, StartUpSuffixIsLzma) {
  lzma::reset_settings();
  EXPECT_EQ(lzma::settings.suffix, ".lzma");
}

// Endings are compared byte by byte, with case: "\xa9" alone matches the last byte of a two-byte
// UTF-8 letter. An empty ending fits any text, and one longer than the text does not fit.
TEST_F(Naming, StringEndsWith) {
  // The fields are std::string so that the rows with an embedded zero byte keep their length of 3
  // and 2; a char pointer would end "a\0b" after the "a".
  struct Case {
    std::string text, ending;
    bool expected;
  } cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "", true},
      {"abc", "abc", true},
      {"abc", "bc", true},
      {"abc", "c", true},
      {"abc", "ab", false},
      {"bc", "abc", false},
      {"a.lzma", ".lzma", true},
      {"a.LZMA", ".lzma", false},
      {".lzma", ".lzma", true},
      {"lzma", ".lzma", false},
      {"dir/x.lzma/", ".lzma", false},
      {"caf\xc3\xa9", "\xa9", true},
      {"caf\xc3\xa9", "\xc3", false},
      {std::string("a\0b", 3), std::string("\0b", 2), true},
      {std::string("a\0b", 3), std::string("xb", 2), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lzma::string_ends_with(c.text, c.ending), c.expected)
        << "text \"" << c.text << "\" ending \"" << c.ending << "\"";
}

struct KnownCase {
  const char *suffix;
  const char *name;
  bool known;
};

// A name is known if it ends with the current suffix or with an ending from the table, so "b.lzma"
// still counts when the suffix is ".pack". No dot is required: "ma" makes "comma" known.
TEST_F(Naming, ExtensionIsKnown) {
  const KnownCase cases[] = {
      {".lzma", "notes.txt.lzma", true},
      {".lzma", "src.tlz", true},
      {".lzma", "a.lzma.tlz", true},
      {".lzma", ".lzma", true},
      {".lzma", ".tlz", true},
      {".lzma", "README", false},
      {".lzma", "x.LZMA", false},
      {".lzma", "x.TLZ", false},
      {".lzma", "x.lzm", false},
      {".lzma", "x.tar", false},
      {".lzma", "", false},
      {".lzma", "x.pack", false},
      {".pack", "a.pack", true},
      {".pack", "b.lzma", true},
      {".pack", "doc.tlz", true},
      {".pack", "d.txt", false},
      {".tlz", "src.tlz", true},
      {".tlz", "a.lzma", true},
      {".tlz", "src.tar", false},
      {"ma", "x.lzma", true},
      {"ma", "comma", true},
      {"ma", "a.tlz", true},
      {"ma", "x.lz", false},
  };
  for (const KnownCase &c : cases) {
    // The function under test takes just the name and reads the suffix from the global, so each
    // row has to install its own first.
    use_suffix(c.suffix);
    EXPECT_EQ(lzma::extension_is_known(c.name), c.known)
        << "suffix \"" << c.suffix << "\" name \"" << c.name << "\"";
  }
}

struct ReplaceCase {
  const char *suffix;
  const char *name;
  const char *output;
};

// One ending is replaced, once: "a.tlz.lzma" gives "a.tlz". A current suffix outside the table
// goes before it, so "ma" turns "x.lzma" into "x.lz" and not "x". A current suffix that is itself
// in the table keeps the table's replacement: with ".tlz", "src.tlz" gives "src.tar".
TEST_F(Naming, ReplaceExtension) {
  const ReplaceCase cases[] = {
      {".lzma", "notes.txt.lzma", "notes.txt"},
      {".lzma", "src.tlz", "src.tar"},
      {".lzma", "a.lzma.tlz", "a.lzma.tar"},
      {".lzma", "a.tlz.lzma", "a.tlz"},
      {".lzma", ".lzma", ""},
      {".lzma", ".tlz", ".tar"},
      {".lzma", "dir/x.lzma", "dir/x"},
      {".lzma", "/abs/path/x.tlz", "/abs/path/x.tar"},
      {".lzma", "my file\t.lzma", "my file\t"},
      {".tlz", "src.tlz", "src.tar"},
      {".tlz", "src.tar.tlz", "src.tar.tar"},
      {".tlz", "a.lzma", "a"},
      {".pack", "a.pack", "a"},
      {".pack", "b.lzma", "b"},
      {".pack", "doc.tlz", "doc.tar"},
      {".pack", "c.lzma.pack", "c.lzma"},
      {".pack", "e.pack.lzma", "e.pack"},
      {"ma", "x.lzma", "x.lz"},
      {"ma", "comma", "com"},
      {"ma", "y.tlz", "y.tar"},
      {".lzma.tlz", "z.lzma.tlz", "z"},
  };
  for (const ReplaceCase &c : cases) {
    use_suffix(c.suffix);
    EXPECT_EQ(lzma::replace_extension(c.name), c.output)
        << "suffix \"" << c.suffix << "\" name \"" << c.name << "\"";
  }
}

// Compression appends the current suffix and refuses only names that already end
// with it; the other known suffixes do not stop it.
TEST_F(Naming, OnlyTheCurrentSuffixCountsAsCompressed) {
  use_suffix(".lzma");
  EXPECT_TRUE(lzma::string_ends_with("a.lzma", lzma::settings.suffix));
  EXPECT_FALSE(lzma::string_ends_with("a.tlz", lzma::settings.suffix));
  EXPECT_FALSE(lzma::string_ends_with("notes.txt", lzma::settings.suffix));
  use_suffix(".tlz");
  EXPECT_TRUE(lzma::string_ends_with("src.tlz", lzma::settings.suffix));
  EXPECT_FALSE(lzma::string_ends_with("src.tar", lzma::settings.suffix));
  EXPECT_FALSE(lzma::string_ends_with("a.lzma", lzma::settings.suffix));
}

struct StatusCase {
  int mode;
  bool keep;
  const char *input;
  const char *output;
  const char *ratio;
  const char *line;
};

TEST_F(Naming, PrettyPrintStatus) {
  const StatusCase cases[] = {
      {lzma::MODE_COMPRESS, false, "notes.txt", "notes.txt.lzma", "75.0%",
       "notes.txt:\t 75.0% -- replaced with notes.txt.lzma"},
      {lzma::MODE_COMPRESS, true, "notes.txt", "notes.txt.lzma", "75.0%",
       "notes.txt:\t 75.0% -- encoded successfully"},
      {lzma::MODE_DECOMPRESS, false, "notes.txt.lzma", "notes.txt", "75.0%",
       "notes.txt.lzma:\t 75.0% -- replaced with notes.txt"},
      {lzma::MODE_DECOMPRESS, true, "notes.txt.lzma", "notes.txt", "75.0%",
       "notes.txt.lzma:\t 75.0% -- decoded successfully"},
      {lzma::MODE_COMPRESS, false, "r", "r.lzma", "-30.0%", "r:\t -30.0% -- replaced with r.lzma"},
      {lzma::MODE_DECOMPRESS, true, "r.lzma", "r", "-30.0%", "r.lzma:\t -30.0% -- decoded successfully"},
      // A test run writes no named output, so it has no such line: its
      // "decoded successfully" without a ratio, with -k or without, is
      // checked end to end (named_file_test, "-t -v" and "-t -v -k").
      {lzma::MODE_COMPRESS, false, "my notes\t.txt", "my notes\t.txt.lzma", "0.0%",
       "my notes\t.txt:\t 0.0% -- replaced with my notes\t.txt.lzma"},
      {lzma::MODE_COMPRESS, false, "dir/x", "dir/x.lzma", "10.5%",
       "dir/x:\t 10.5% -- replaced with dir/x.lzma"},
      {lzma::MODE_COMPRESS, true, "", "", "", ":\t  -- encoded successfully"},
  };
  for (const StatusCase &c : cases) {
    lzma::reset_settings();
    lzma::settings.program_mode = c.mode;
    lzma::settings.keep = c.keep;
    EXPECT_EQ(lzma::pretty_print_status(c.input, c.output, c.ratio), c.line)
        << "mode " << c.mode << " keep " << c.keep << " input \"" << c.input << "\"";
  }
}

// The text is the share saved, 100 * (1 - compressed / uncompressed), with one decimal: 26 of 18
// is 1 - 1.444, so "-44.4%". Growth is negative without a lower limit, and 1 of 2^40 rounds up to
// "100.0%".
TEST_F(Naming, RatioText) {
  struct Case {
    // Sizes are 64-bit; the row with 250000000000 would not fit in 32 bits.
    uint64_t compressed, uncompressed;
    const char *text;
  } cases[] = {
      {250, 1000, "75.0%"},
      {1300, 1000, "-30.0%"},
      {1000, 1000, "0.0%"},
      {0, 5, "100.0%"},
      {1, 3, "66.7%"},
      {2, 3, "33.3%"},
      {999, 1000, "0.1%"},
      {26, 18, "-44.4%"},
      {2000, 1000, "-100.0%"},
      {31, 1, "-3000.0%"},
      {250000000000ull, 1000000000000ull, "75.0%"},
      {1, 1ull << 40, "100.0%"},
      // An empty uncompressed side saves nothing; this project shows "0.0%".
      {0, 0, "0.0%"},
      {13, 0, "0.0%"},
      {18, 0, "0.0%"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lzma::ratio_text(c.compressed, c.uncompressed), c.text)
        << c.compressed << " of " << c.uncompressed;
}

// The named-file report uses the same text for both directions: what 1000
// bytes compressed into 250 report, decompressing those 250 into 1000 reports.
TEST_F(Naming, RatioIsTheSameBothWays) {
  lzma::reset_settings();
  lzma::settings.program_mode = lzma::MODE_COMPRESS;
  std::string compress_line =
      lzma::pretty_print_status("t", "t.lzma", lzma::ratio_text(250, 1000));
  lzma::settings.program_mode = lzma::MODE_DECOMPRESS;
  std::string decompress_line =
      lzma::pretty_print_status("t.lzma", "t", lzma::ratio_text(250, 1000));
  EXPECT_EQ(compress_line, "t:\t 75.0% -- replaced with t.lzma");
  EXPECT_EQ(decompress_line, "t.lzma:\t 75.0% -- replaced with t");
}

} // namespace
