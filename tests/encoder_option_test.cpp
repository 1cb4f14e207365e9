// --encoder: the header each setting writes, the order in which it and -A, -D,
// -F and the levels act, the refusals (before any file is touched), and round
// trips through every literal and position setting, match finder and mode.
#include "codec/finder_names.h"
#include "lzma/container.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kArgv0 = "vizi";

// The encoder's match finders, as --encoder=mf= takes them.
std::vector<std::string> finder_names() {
  std::vector<std::string> names;
  for (const NCompress::NLZMA::match_finder_name &known : NCompress::NLZMA::kMatchFinderNames)
    names.emplace_back(known.name, known.name + std::wcslen(known.name));
  return names;
}

// The input of every case: 1000 bytes, so the size field is E8 03 00 ...
const std::string kInput = sample_text(1000);
const std::string kSizeField = "E8 03 00 00 00 00 00 00";

struct Compressed {
  RunResult run;
  std::string file;  // what was written as input.lzma, or "" when nothing was
  std::set<std::string> left;
};

// Compresses a file named "input" with -k and the given options.
Compressed compress_input(const std::vector<std::string> &options) {
  ScratchDir dir;
  write_file(dir / "input", kInput);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-k", "input"});
  RunOptions run;
  run.argv0 = kArgv0;
  run.cwd = dir.path();
  Compressed c;
  c.run = run_program(args, run);
  c.left = listing(dir.path());
  if (exists(dir / "input.lzma"))
    c.file = read_file(dir / "input.lzma");
  EXPECT_EQ(read_file(dir / "input"), kInput);
  return c;
}

struct Accepted {
  std::vector<std::string> args;
  const char *properties;  // header bytes 0 to 4
};

const Accepted kAccepted[] = {
    {{}, "5D 00 00 80 00"},
    // Literal and position settings at their bounds; (pb * 5 + lp) * 9 + lc.
    {{"--encoder=lc=0"}, "5A 00 00 80 00"},
    {{"--encoder=lc=4,lp=0"}, "5E 00 00 80 00"},
    {{"--encoder=lc=3,lp=1"}, "66 00 00 80 00"},
    {{"--encoder=lc=0,lp=4"}, "7E 00 00 80 00"},
    {{"--encoder=pb=0"}, "03 00 00 80 00"},
    {{"--encoder=pb=4"}, "B7 00 00 80 00"},
    {{"--encoder=lc=4,lp=0,pb=4"}, "B8 00 00 80 00"},
    {{"--encoder=lc=1,lp=2,pb=2,dict=1MiB"}, "6D 00 00 10 00"},
    {{"--encoder", "lc=1,lp=2,pb=2"}, "6D 00 00 80 00"},
    {{"--enc=pb=1"}, "30 00 00 80 00"},
    // Dictionary sizes: bounds, suffixes, and rounding up to 2^n or 2^n + 2^(n-1).
    {{"--encoder=dict=4096"}, "5D 00 10 00 00"},
    {{"--encoder=dict=4k"}, "5D 00 10 00 00"},
    {{"--encoder=dict=4K"}, "5D 00 10 00 00"},
    {{"--encoder=dict=4KiB"}, "5D 00 10 00 00"},
    {{"--encoder=dict=4097"}, "5D 00 18 00 00"},
    {{"--encoder=dict=6144"}, "5D 00 18 00 00"},
    {{"--encoder=dict=6145"}, "5D 00 20 00 00"},
    {{"--encoder=dict=1000000"}, "5D 00 00 10 00"},
    {{"--encoder=dict=1M"}, "5D 00 00 10 00"},
    {{"--encoder=dict=1048577"}, "5D 00 00 18 00"},
    {{"--encoder=dict=3MiB"}, "5D 00 00 30 00"},
    {{"--encoder=dict=100M"}, "5D 00 00 00 08"},
    {{"--encoder=dict=1G"}, "5D 00 00 00 40"},
    {{"--encoder=dict=1GiB"}, "5D 00 00 00 40"},
    {{"--encoder=dict=1025MiB"}, "5D 00 00 00 60"},
    {{"--encoder=dict=1536MiB"}, "5D 00 00 00 60"},
    // Match finders, modes, nice lengths and depths leave the header as it was.
    {{"--encoder=mf=hc3"}, "5D 00 00 80 00"},
    {{"--encoder=mf=hc4"}, "5D 00 00 80 00"},
    {{"--encoder=mf=bt2"}, "5D 00 00 80 00"},
    {{"--encoder=mf=bt3"}, "5D 00 00 80 00"},
    {{"--encoder=mf=bt4"}, "5D 00 00 80 00"},
    {{"--encoder=mode=fast"}, "5D 00 00 80 00"},
    {{"--encoder=mode=normal"}, "5D 00 00 80 00"},
    {{"--encoder=nice=2"}, "5D 00 00 80 00"},
    {{"--encoder=nice=273"}, "5D 00 00 80 00"},
    {{"--encoder=depth=0"}, "5D 00 00 80 00"},
    {{"--encoder=depth=1000"}, "5D 00 00 80 00"},
    {{"--encoder=engine=own"}, "5D 00 00 80 00"},
    {{"--encoder=engine=library"}, "5D 00 00 80 00"},
    {{"-9", "--encoder=engine=own,lc=0"}, "5A 00 00 00 02"},
    // Command-line order: the last write to a field wins; a level only gives
    // the start values, wherever it stands.
    {{"-D", "16", "--encoder=dict=1MiB"}, "5D 00 00 10 00"},
    {{"--encoder=dict=1MiB", "-D", "16"}, "5D 00 00 01 00"},
    {{"--encoder=dict=64KiB", "-9"}, "5D 00 00 01 00"},
    {{"-1", "--encoder=dict=3M"}, "5D 00 00 30 00"},
    {{"-9", "--encoder=lc=0"}, "5A 00 00 00 02"},
    {{"--encoder=lc=0", "--encoder=lc=2"}, "5C 00 00 80 00"},
    {{"--encoder=lc=0,lc=4"}, "5E 00 00 80 00"},
    {{"--encoder=lp=1,lc=4", "--encoder=lc=0"}, "63 00 00 80 00"},
    {{"-F", "3", "--encoder=nice=4"}, "5D 00 00 80 00"},
};

// The sizes decoders expect in a header: 2^n and 2^n + 2^(n-1), from 1 byte.
TEST(EncoderOption, DictionarySizesRoundUp) {
  const struct {
    uint32_t asked, used;
  } cases[] = {
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 3},
      {4, 4},
      {5, 6},
      {7, 8},
      {4096, 4096},
      {4097, 6144},
      {6144, 6144},
      {6145, 8192},
      {(1u << 20) + 1, 3u << 19},
      {(3u << 29) - 1, 3u << 29},
      {3u << 29, 3u << 29},
      {(3u << 29) + 1, 1u << 31},
      {(1u << 31) + 1, 3u << 30},
      {3u << 30, 3u << 30},
      {(3u << 30) + 1, (3u << 30) + 1},
      {UINT32_MAX, UINT32_MAX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lzma::rounded_dictionary_size(c.asked), c.used) << c.asked;
}

TEST(EncoderOption, HeaderBytesWritten) {
  for (const Accepted &c : kAccepted) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Compressed r = compress_input(c.args);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.err, "");
    ASSERT_GE(r.file.size(), 13u);
    EXPECT_EQ(hex(r.file.substr(0, 5)), c.properties);
    EXPECT_EQ(hex(r.file.substr(5, 8)), kSizeField);
  }
}

struct Refused {
  std::vector<std::string> args;
  const char *message;  // after "vizi: "
};

const Refused kRefused[] = {
    {{"--encoder=lc=5"}, "--encoder: invalid setting 'lc=5'"},
    {{"--encoder=lp=5"}, "--encoder: invalid setting 'lp=5'"},
    {{"--encoder=pb=5"}, "--encoder: invalid setting 'pb=5'"},
    {{"--encoder=lc=-1"}, "--encoder: invalid setting 'lc=-1'"},
    {{"--encoder=lc=+1"}, "--encoder: invalid setting 'lc=+1'"},
    {{"--encoder=lc= 1"}, "--encoder: invalid setting 'lc= 1'"},
    {{"--encoder=lc=1k"}, "--encoder: invalid setting 'lc=1k'"},
    {{"--encoder=lc="}, "--encoder: invalid setting 'lc='"},
    {{"--encoder=lc"}, "--encoder: invalid setting 'lc'"},
    {{"--encoder=LC=1"}, "--encoder: invalid setting 'LC=1'"},
    {{"--encoder=dict=4095"}, "--encoder: invalid setting 'dict=4095'"},
    {{"--encoder=dict=3k"}, "--encoder: invalid setting 'dict=3k'"},
    {{"--encoder=dict=1537MiB"}, "--encoder: invalid setting 'dict=1537MiB'"},
    {{"--encoder=dict=1610612737"}, "--encoder: invalid setting 'dict=1610612737'"},
    {{"--encoder=dict=2G"}, "--encoder: invalid setting 'dict=2G'"},
    {{"--encoder=dict=1.5M"}, "--encoder: invalid setting 'dict=1.5M'"},
    {{"--encoder=dict=1MB"}, "--encoder: invalid setting 'dict=1MB'"},
    {{"--encoder=dict=99999999999999999999"},
     "--encoder: invalid setting 'dict=99999999999999999999'"},
    {{"--encoder=mf=bt5"}, "--encoder: invalid setting 'mf=bt5'"},
    {{"--encoder=mf=BT4"}, "--encoder: invalid setting 'mf=BT4'"},
    {{"--encoder=mode=max"}, "--encoder: invalid setting 'mode=max'"},
    {{"--encoder=mode=2"}, "--encoder: invalid setting 'mode=2'"},
    {{"--encoder=nice=1"}, "--encoder: invalid setting 'nice=1'"},
    {{"--encoder=nice=274"}, "--encoder: invalid setting 'nice=274'"},
    {{"--encoder=depth=1001"}, "--encoder: invalid setting 'depth=1001'"},
    {{"--encoder=level=9"}, "--encoder: invalid setting 'level=9'"},
    {{"--encoder=engine=OWN"}, "--encoder: invalid setting 'engine=OWN'"},
    {{"--encoder=engine="}, "--encoder: invalid setting 'engine='"},
    {{"--encoder=engine=liblzma"}, "--encoder: invalid setting 'engine=liblzma'"},
    {{"--encoder=lc=1=2"}, "--encoder: invalid setting 'lc=1=2'"},
    // Empty items: the whole argument, one between commas, one at the end.
    {{"--encoder="}, "--encoder: invalid setting ''"},
    {{"--encoder=lc=1,,pb=0"}, "--encoder: invalid setting ''"},
    {{"--encoder=lc=1,"}, "--encoder: invalid setting ''"},
    // The first bad item is the one named.
    {{"--encoder=lc=9,pb=9"}, "--encoder: invalid setting 'lc=9'"},
    {{"--encoder=lc=1", "--encoder=x"}, "--encoder: invalid setting 'x'"},
    // lc + lp counts what is used once the whole line is read: the presets' lc is 3.
    {{"--encoder=lp=2"}, "--encoder: lc + lp must not be above 4"},
    {{"--encoder=lc=4,lp=1"}, "--encoder: lc + lp must not be above 4"},
    {{"--encoder=lc=0,lp=4", "--encoder=lc=1"}, "--encoder: lc + lp must not be above 4"},
    {{"--encoder=lp=4", "-h"}, "--encoder: lc + lp must not be above 4"},
    {{"-d", "--encoder=lc=7"}, "--encoder: invalid setting 'lc=7'"},
};

TEST(EncoderOption, RefusalsTouchNoFile) {
  for (const Refused &c : kRefused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Compressed r = compress_input(c.args);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, kArgv0 + ": " + c.message + "\n");
    EXPECT_EQ(r.left, std::set<std::string>{"input"});
  }
}

// -F keeps refusing fewer than 5 fast bytes when it is the last word.
TEST(EncoderOption, FastBytesOptionKeepsItsFloor) {
  Compressed r = compress_input({"--encoder=nice=4", "-F", "3"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.err, kArgv0 + ": SetCoderProperties() error\n");
  EXPECT_EQ(r.left, std::set<std::string>{"input"});
}

// Settings that do not show in the header show in the stream: a key and the
// option that writes the same field give the same bytes, whichever comes last.
TEST(EncoderOption, KeysAndShortOptionsWriteTheSameFields) {
  struct Same {
    std::vector<std::string> a, b;
  } cases[] = {
      {{"--encoder=mode=fast"}, {"-A", "0"}},
      {{"-A", "0", "--encoder=mode=normal"}, {"-A", "1"}},
      {{"--encoder=mode=fast", "-A", "1"}, {"-A", "1"}},
      {{"--encoder=nice=64", "-F", "200"}, {"-F", "200"}},
      {{"-F", "200", "--encoder=nice=64"}, {"-F", "64"}},
      {{"--encoder=mf=hc4", "-9"}, {"-9", "--encoder=mf=hc4"}},
  };
  for (const Same &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a));
    Compressed a = compress_input(c.a), b = compress_input(c.b);
    EXPECT_EQ(a.run.status, 0);
    EXPECT_FALSE(a.file.empty());
    EXPECT_TRUE(a.file == b.file);
  }
  // And they change something: the fast mode's stream differs from the normal one's.
  EXPECT_FALSE(compress_input({"-A", "0"}).file == compress_input({"-A", "1"}).file);
}

// Data where literal context, literal position and position state all matter.
std::string round_trip_data() {
  std::string data = sample_text(30000) + random_bytes(2000, 7);
  for (int i = 0; i < 4000; ++i)
    data += static_cast<char>(i % 4 == 0 ? i / 4 : 0x41 + i % 3);
  return data;
}

// Compresses data as a named file with the options, then restores it with
// unvizi from standard input; the restored data must be the original.
void expect_round_trip(const std::string &data, const std::vector<std::string> &options) {
  std::string packed = compress_named(data, options);
  ASSERT_GE(packed.size(), 13u);
  RunOptions back;
  back.program = "unvizi";
  back.stdin_data = packed;
  RunResult r = run_program({}, back);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == data) << r.out.size() << " bytes back";
}

TEST(EncoderOption, RoundTripEveryLiteralAndPositionSetting) {
  const std::string data = round_trip_data();
  for (const char *engine : {"library", "own"})
    for (int lc = 0; lc <= 4; ++lc)
      for (int lp = 0; lc + lp <= 4; ++lp)
        for (int pb = 0; pb <= 4; ++pb) {
          std::string item = "--encoder=lc=" + std::to_string(lc) + ",lp=" + std::to_string(lp) +
                             ",pb=" + std::to_string(pb) + ",engine=" + engine;
          SCOPED_TRACE(item);
          expect_round_trip(data, {"-2", item});
        }
}

TEST(EncoderOption, RoundTripEveryMatchFinderAndMode) {
  const std::string data = round_trip_data();
  for (const char *engine : {"library", "own"})
    for (const std::string &finder : finder_names())
      for (const char *mode : {"fast", "normal"})
        for (const char *nice : {"2", "273"}) {
          std::string item = "--encoder=mf=" + finder + ",mode=" + mode +
                             ",nice=" + nice + ",depth=3,engine=" + engine;
          SCOPED_TRACE(item);
          expect_round_trip(data, {item});
        }
}

// The engine key writes a different stream, which decodes all the same.
TEST(EncoderOption, TheEngineKeyChoosesTheEncoder) {
  const std::string data = round_trip_data();
  EXPECT_FALSE(compress_named(data, {"--encoder=engine=own"}) ==
               compress_named(data, {"--encoder=engine=library"}));
  EXPECT_TRUE(compress_named(data, {"--encoder=engine=library"}) == compress_named(data, {}));
}

// Without the key, fast mode over a hash chain (levels 1 and 2) is the own
// encoder's, and everything else the library's, whatever the level.
TEST(EncoderOption, TheProgramsEncoderFollowsModeAndMatchFinder) {
  const std::string data = round_trip_data();
  struct choice {
    std::vector<std::string> options;
    const char *engine;
  };
  const choice table[] = {
      {{"-1"}, "own"},
      {{"-2"}, "own"},
      {{"-3"}, "library"},
      {{"-7"}, "library"},
      {{"-9"}, "library"},
      {{"-1", "--encoder=mf=bt4"}, "library"},
      {{"-1", "--encoder=mode=normal"}, "library"},
      {{"-1", "--encoder=mf=hc3"}, "own"},
      {{"-7", "--encoder=mode=fast,mf=hc4"}, "own"},
  };
  for (const choice &c : table) {
    std::vector<std::string> asked = c.options;
    asked.push_back(std::string("--encoder=engine=") + c.engine);
    SCOPED_TRACE(asked.front() + " " + asked.back());
    EXPECT_TRUE(compress_named(data, c.options) == compress_named(data, asked));
  }
}

TEST(EncoderOption, RoundTripOfARoundedDictionary) {
  const std::string data = round_trip_data();
  expect_round_trip(data, {"--encoder=lc=1,lp=2,pb=2,dict=1MiB"});
  expect_round_trip(data, {"--encoder=dict=5000"});
}

// The manual, the README and the bash completion offer the encoder's match
// finders, no more and no fewer, in the same order.
TEST(EncoderOption, MatchFindersAsDocumented) {
  const std::string source = VIZI_SOURCE_DIR;
  // The manual: the bold names after ".BI mf= name", up to the next item.
  const std::string manual = read_file(source + "/doc/vizi.1");
  const size_t item = manual.find(".BI mf= name\n");
  ASSERT_NE(item, std::string::npos);
  std::istringstream lines(manual.substr(item, manual.find("\n.TP", item) - item));
  std::vector<std::string> in_manual;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0)
      in_manual.push_back(line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) -
                                                              line.find(' ') - 1));
  EXPECT_EQ(in_manual, finder_names());

  // The README's table: `mf` `hc3`/`hc4`/... up to the next setting.
  const std::string readme = read_file(source + "/README.md");
  const size_t from = readme.find("`mf` ");
  ASSERT_NE(from, std::string::npos);
  std::istringstream words(readme.substr(from + 5, readme.find(", ", from) - from - 5));
  std::vector<std::string> in_readme;
  for (std::string word; std::getline(words, word, '/');)
    in_readme.push_back(word.substr(1, word.size() - 2));  // without the backquotes
  EXPECT_EQ(in_readme, finder_names());

  // The completion: the values offered after mf=.
  const std::string completion = read_file(source + "/completion/vizi.bash");
  const size_t offered = completion.find("values=\"", completion.find("mf=*)"));
  ASSERT_NE(offered, std::string::npos);
  std::istringstream values(
      completion.substr(offered + 8, completion.find('"', offered + 8) - offered - 8));
  std::vector<std::string> in_completion;
  for (std::string value; values >> value;)
    in_completion.push_back(value);
  EXPECT_EQ(in_completion, finder_names());
}

} // namespace
