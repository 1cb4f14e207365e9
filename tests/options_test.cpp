// The command line: the invocation name, every option, the operands, the
// checked integer arguments, the errors, and the three texts a user can ask for.
// The parser is tested in-process; what only the whole program shows (exit
// statuses, texts on standard output, the environment) is tested through it.
#include "lzma/exceptions.h"
#include "lzma/options.h"
#include "lzma/settings.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <functional>
#include <lzma.h>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// --- In-process helpers -----------------------------------------------------

// The parser keeps a pointer to argv[0] for its messages and getopt_long reorders
// the vector, so the strings live (unmoved) until the process ends.
char **make_argv(const std::vector<std::string> &args) {
  // A deque keeps references to its elements valid when it grows at the end. A vector would move
  // its strings on growth, and the pointers taken below into short strings, which many libraries
  // keep inside the string object, would dangle.
  static std::deque<std::string> strings;
  static std::deque<std::vector<char *>> vectors;
  std::vector<char *> pointers;
  for (const std::string &arg : args) {
    strings.push_back(arg);
    // Taking the address of the first character gives the writable char * that an argv needs. It
    // works for an empty argument too: index 0 of an empty string is its terminating null, so the
    // case {"-S", ""} passes a valid empty C string.
    pointers.push_back(&strings.back()[0]);
  }
  // As for main, the list ends with a null pointer that argc does not count.
  pointers.push_back(nullptr);
  // The local list is copied into the static one, and the pointer handed out is to the copy;
  // data() of the local vector would be dead on return.
  vectors.push_back(pointers);
  return vectors.back().data();
}

// Parses "vizi" followed by args; returns the names. Throws what the parser throws.
std::vector<std::string> parse_as(const std::string &argv0, const std::vector<std::string> &args) {
  // The invocation name takes index 0, so argc is the number of args plus one. For {"-S", ".x"} it
  // is 3, and the null that make_argv() adds comes after those three.
  std::vector<std::string> all = {argv0};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> names;
  lzma::parse_options(static_cast<int>(all.size()), make_argv(all), names);
  return names;
}

// The name "vizi" holds neither "un" nor "cat", so it leaves the default mode alone and what a
// test sees comes from its args.
std::vector<std::string> parse(const std::vector<std::string> &args) {
  return parse_as("vizi", args);
}

// Makes the text that SCOPED_TRACE shows for a case. Each argument is put in quotes so that empty
// ones and blanks can be seen: {"-S", ""} becomes '-S' ''.
std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args)
    text += (text.empty() ? "" : " ") + ("'" + arg + "'");
  // An empty text can only mean that there were no arguments, since even one empty argument yields
  // two quote characters.
  return text.empty() ? "(none)" : text;
}

} // namespace

// How a failed comparison shows the settings: every member the parser may
// write, by the name of its option.
namespace lzma {
// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of program_settings and not in the unnamed one. A setting left out here would make two unequal
// values print alike in a failed comparison. The invocation name may be null and is guarded, as
// streaming a null char pointer is undefined.
void PrintTo(const program_settings &s, std::ostream *os) {
  const lzma_option &o = s.advanced_options;
  *os << "{mode " << s.program_mode << ", level " << s.compression_mode << ", A " << o.algorithm
      << ", dict " << o.dictionary_size << ", F " << o.fast_bytes << ", lc "
      << o.literal_context_bits << ", lp " << o.literal_pos_bits << ", pb " << o.pos_state_bits
      << ", mf " << (o.match_finder != nullptr) << ", depth " << o.depth << ", suffix '"
      << s.suffix << "', stdin " << s.stdinput << ", stdout " << s.stdoutput << ", keep "
      << s.keep << ", force " << s.force << ", verbosity " << s.verbosity << ", threads "
      << s.threads << ", memory " << s.memory_limit << ", recursive " << s.recursive
      << ", verify " << s.verification << ", name '"
      << (s.invocation_name ? s.invocation_name : "(null)") << "'}";
}
} // namespace lzma

namespace {

using Settings = lzma::program_settings;

// The parser writes to the one global lzma::settings, so each test must start from known values.
// SetUp() covers the start of a test; the tests that loop over a table reset the settings again
// for every case.
class ParseOptions : public ::testing::Test {
protected:
  void SetUp() override {
    lzma::reset_settings();
    // As in a fresh process: the name used when there is no argv[0].
    lzma::settings.invocation_name = "vizi";
    // The permutation of arguments is what is tested unless a test asks otherwise.
    ::unsetenv("POSIXLY_CORRECT");
  }
};

// --- The invocation name ----------------------------------------------------

struct NameCase {
  // The whole argv[0], directories included, since part of what is tested is that the directories
  // are ignored.
  std::string argv0;
  std::vector<std::string> args;
  int mode;
  // Expected value of settings.stdoutput. It is separate from the mode because a later option can
  // change the one and leave the other: "mycat" with -z compresses, yet still to standard output.
  bool stdoutput;
};

// The name is searched for "un" and "cat" anywhere in its last path component. So "funnel"
// decompresses because of the "un" in its middle, while in "nu-n" and "ca-t" the letters are there
// but not side by side. A directory called "un" or "cat" has no effect.
TEST_F(ParseOptions, InvocationNameSetsTheDefaultMode) {
  const NameCase cases[] = {
      {"vizi", {}, lzma::MODE_COMPRESS, false},
      // Only the base name counts.
      {"/opt/bin/un/lzma", {}, lzma::MODE_COMPRESS, false},
      {"/opt/cat/lzma", {}, lzma::MODE_COMPRESS, false},
      {"funnel", {}, lzma::MODE_DECOMPRESS, false},
      {"nu-n", {}, lzma::MODE_COMPRESS, false},
      {"ucat", {}, lzma::MODE_DECOMPRESS, true},
      {"ca-t", {}, lzma::MODE_COMPRESS, false},
      {"/usr/bin/unvizi", {}, lzma::MODE_DECOMPRESS, false},
      // "un" is tested first and excludes "cat".
      {"uncat", {}, lzma::MODE_DECOMPRESS, false},
      {"catun", {}, lzma::MODE_DECOMPRESS, false},
      {"mycat", {}, lzma::MODE_DECOMPRESS, true},
      {"./vizicat", {}, lzma::MODE_DECOMPRESS, true},
      // Case-sensitive.
      {"UNPACK", {}, lzma::MODE_COMPRESS, false},
      {"MyCAT", {}, lzma::MODE_COMPRESS, false},
      // A name ending in "/" has an empty base name.
      {"/usr/bin/uncat/", {}, lzma::MODE_COMPRESS, false},
      {"un/", {}, lzma::MODE_COMPRESS, false},
      // The options come after the name and win.
      {"mycat", {"-z"}, lzma::MODE_COMPRESS, true},
      {"unvizi", {"-z"}, lzma::MODE_COMPRESS, false},
      {"unvizi", {"-t"}, lzma::MODE_TEST, false},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE("argv0 '" + c.argv0 + "' args " + joined(c.args));
    // Without this the values of the case before would show through: "ucat" turns stdoutput on,
    // and "ca-t" right after it expects it off.
    lzma::reset_settings();
    // No case has operands, so an entry in the result would mean that argv[0] or an option had
    // been taken for a file name.
    EXPECT_TRUE(parse_as(c.argv0, c.args).empty());
    EXPECT_EQ(lzma::settings.program_mode, c.mode);
    EXPECT_EQ(lzma::settings.stdoutput, c.stdoutput);
    // Having no operands does not make the parser set stdinput; it stays false even for the names
    // that imply standard output.
    EXPECT_FALSE(lzma::settings.stdinput);
  }
}

// --- Every option, and their combinations -----------------------------------

struct OptionCase {
  std::vector<std::string> args;
  // Describes the expected result as a difference from the defaults, so a case names just what its
  // options should alter and everything else is held to its start value.
  std::function<void(Settings &)> change;  // applied to the start values
};

// Modes are given as numbers here: 0 compress, 1 decompress, 2 test, 3 help, 4 license, 5 version,
// 6 list. The argument of -D is an exponent, so "-D 20" means 2^20 bytes, and "020" is the same
// because numbers are read as decimal, not octal. "-12" is two options in one element, -1 and then
// -2, which leaves level 2. Each -v adds one to the verbosity and -q sets it back to 0, hence
// "-vvq" gives 0 but "-qv" gives 1.
TEST_F(ParseOptions, EachOptionSetsExactlyItsSetting) {
  const std::vector<OptionCase> cases = {
      {{}, [](Settings &) {}},
      {{"-c"}, [](Settings &s) { s.stdoutput = true; }},
      {{"--stdout"}, [](Settings &s) { s.stdoutput = true; }},
      {{"-d"}, [](Settings &s) { s.program_mode = 1; }},
      {{"--decompress"}, [](Settings &s) { s.program_mode = 1; }},
      {{"-d", "-z"}, [](Settings &) {}},
      {{"--decompress", "--compress"}, [](Settings &) {}},
      {{"-k"}, [](Settings &s) { s.keep = true; }},
      {{"--keep"}, [](Settings &s) { s.keep = true; }},
      {{"-f"}, [](Settings &s) { s.force = true; }},
      {{"--force"}, [](Settings &s) { s.force = true; }},
      {{"-t"}, [](Settings &s) { s.program_mode = 2; }},
      {{"--test"}, [](Settings &s) { s.program_mode = 2; }},
      {{"-S", ".x"}, [](Settings &s) { s.suffix = ".x"; }},
      {{"-S.x"}, [](Settings &s) { s.suffix = ".x"; }},
      {{"--suffix=.x"}, [](Settings &s) { s.suffix = ".x"; }},
      {{"--suffix", ".x"}, [](Settings &s) { s.suffix = ".x"; }},
      // No dot is added, nothing is checked but emptiness, the last one stays.
      {{"-S", "gz"}, [](Settings &s) { s.suffix = "gz"; }},
      {{"-S", ".a", "-S", ".b"}, [](Settings &s) { s.suffix = ".b"; }},
      // The argument is the next element, whatever it looks like.
      {{"-S", "-d"}, [](Settings &s) { s.suffix = "-d"; }},
      {{"-q"}, [](Settings &) {}},
      {{"-v", "-v", "-q"}, [](Settings &) {}},
      {{"--verbose", "--quiet"}, [](Settings &) {}},
      {{"-v"}, [](Settings &s) { s.verbosity = 1; }},
      {{"--verbose"}, [](Settings &s) { s.verbosity = 1; }},
      {{"-v", "-v"}, [](Settings &s) { s.verbosity = 2; }},
      {{"-vv"}, [](Settings &s) { s.verbosity = 2; }},
      {{"-vvvvv"}, [](Settings &s) { s.verbosity = 5; }},
      {{"-vvq"}, [](Settings &) {}},
      {{"-qv"}, [](Settings &s) { s.verbosity = 1; }},
      {{"-h"}, [](Settings &s) { s.program_mode = 3; }},
      {{"--help"}, [](Settings &s) { s.program_mode = 3; }},
      {{"-L"}, [](Settings &s) { s.program_mode = 4; }},
      {{"--license"}, [](Settings &s) { s.program_mode = 4; }},
      {{"-V"}, [](Settings &s) { s.program_mode = 5; }},
      {{"--version"}, [](Settings &s) { s.program_mode = 5; }},
      // The last write of the mode wins.
      {{"-h", "-d"}, [](Settings &s) { s.program_mode = 1; }},
      {{"-d", "-h"}, [](Settings &s) { s.program_mode = 3; }},
      {{"-t", "-z"}, [](Settings &) {}},
      {{"-d", "-t"}, [](Settings &s) { s.program_mode = 2; }},
      {{"-L", "-V"}, [](Settings &s) { s.program_mode = 5; }},
      {{"-V", "-h", "-L"}, [](Settings &s) { s.program_mode = 4; }},
      // Levels.
      {{"-1"}, [](Settings &s) { s.compression_mode = 1; }},
      {{"-2"}, [](Settings &s) { s.compression_mode = 2; }},
      {{"-3"}, [](Settings &s) { s.compression_mode = 3; }},
      {{"-4"}, [](Settings &s) { s.compression_mode = 4; }},
      {{"-5"}, [](Settings &s) { s.compression_mode = 5; }},
      {{"-6"}, [](Settings &s) { s.compression_mode = 6; }},
      {{"-7"}, [](Settings &s) { s.compression_mode = 7; }},
      {{"-8"}, [](Settings &s) { s.compression_mode = 8; }},
      {{"-9"}, [](Settings &s) { s.compression_mode = 9; }},
      {{"--fast"}, [](Settings &s) { s.compression_mode = 1; }},
      {{"--best"}, [](Settings &s) { s.compression_mode = 9; }},
      {{"-9", "-1"}, [](Settings &s) { s.compression_mode = 1; }},
      {{"--fast", "--best"}, [](Settings &s) { s.compression_mode = 9; }},
      {{"-12"}, [](Settings &s) { s.compression_mode = 2; }},
      // The expert overrides.
      {{"-A", "0"}, [](Settings &s) { s.advanced_options.algorithm = 0; }},
      {{"-A", "2"}, [](Settings &s) { s.advanced_options.algorithm = 2; }},
      {{"-A", "2", "-A", "1"}, [](Settings &s) { s.advanced_options.algorithm = 1; }},
      {{"-A1"}, [](Settings &s) { s.advanced_options.algorithm = 1; }},
      {{"-D", "0"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 0; }},
      {{"-D", "28"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 28; }},
      {{"-D", "020"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 20; }},
      {{"-D", "+20"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 20; }},
      {{"-D", " 20"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 20; }},
      {{"-D20"}, [](Settings &s) { s.advanced_options.dictionary_size = 1u << 20; }},
      {{"-F", "0"}, [](Settings &s) { s.advanced_options.fast_bytes = 0; }},
      {{"-F", "273"}, [](Settings &s) { s.advanced_options.fast_bytes = 273; }},
      {{"-F", "5", "-D", "16", "-A", "0"},
       [](Settings &s) {
         s.advanced_options.fast_bytes = 5;
         // 2^16 = 65536 bytes from "-D 16". The three overrides are independent: none of them
         // resets what another has set.
         s.advanced_options.dictionary_size = 1u << 16;
         s.advanced_options.algorithm = 0;
       }},
      // --format=alone changes nothing.
      {{"--format=alone"}, [](Settings &) {}},
      {{"--format", "alone"}, [](Settings &) {}},
      {{"--form=alone"}, [](Settings &) {}},
      // Unambiguous abbreviations of long options.
      {{"--dec"}, [](Settings &s) { s.program_mode = 1; }},
      {{"--de"}, [](Settings &s) { s.program_mode = 1; }},
      {{"-l"}, [](Settings &s) { s.program_mode = 6; }},
      {{"--list"}, [](Settings &s) { s.program_mode = 6; }},
      {{"--lis"}, [](Settings &s) { s.program_mode = 6; }},
      {{"-l", "-d"}, [](Settings &s) { s.program_mode = 1; }},
      {{"-t", "-l"}, [](Settings &s) { s.program_mode = 6; }},
      {{"-d", "--co"}, [](Settings &s) { s.program_mode = 0; }},
      {{"--std"}, [](Settings &s) { s.stdoutput = true; }},
      {{"--verb"}, [](Settings &s) { s.verbosity = 1; }},
      {{"--vers"}, [](Settings &s) { s.program_mode = 5; }},
      {{"--lic"}, [](Settings &s) { s.program_mode = 4; }},
      {{"--b"}, [](Settings &s) { s.compression_mode = 9; }},
      {{"--suf=.y"}, [](Settings &s) { s.suffix = ".y"; }},
      // Many files: threads, the memory bound, directories.
      {{"-T", "4"}, [](Settings &s) { s.threads = 4; }},
      {{"-T0"}, [](Settings &s) { s.threads = 0; }},
      {{"--threads=16"}, [](Settings &s) { s.threads = 16; }},
      {{"--threads", "2", "-T", "3"}, [](Settings &s) { s.threads = 3; }},
      {{"--th=2"}, [](Settings &s) { s.threads = 2; }},
      {{"-T", "4096"}, [](Settings &s) { s.threads = 4096; }},
      {{"-T", "08"}, [](Settings &s) { s.threads = 8; }},
      {{"--memory=1000"}, [](Settings &s) { s.memory_limit = 1000; }},
      {{"--memory", "64MiB"}, [](Settings &s) { s.memory_limit = 64u << 20; }},
      {{"--mem=2G", "--memory=1k"}, [](Settings &s) { s.memory_limit = 1024; }},
      {{"-r"}, [](Settings &s) { s.recursive = true; }},
      {{"--recursive"}, [](Settings &s) { s.recursive = true; }},
      {{"--rec"}, [](Settings &s) { s.recursive = true; }},
      {{"-rkT2"},
       [](Settings &s) {
         // One element holds three options: r and k take no argument, and T takes the rest of the
         // element, "2", as its number.
         s.recursive = true;
         s.keep = true;
         s.threads = 2;
       }},
      // Grouped short options, one with an argument at the end.
      {{"-ckf"},
       [](Settings &s) {
         s.stdoutput = true;
         s.keep = true;
         s.force = true;
       }},
      {{"-cS.x"},
       [](Settings &s) {
         s.stdoutput = true;
         // Once S is reached, the remaining characters ".x" are its argument and are not read as
         // further options.
         s.suffix = ".x";
       }},
      {{"-dvS", ".t"},
       [](Settings &s) {
         s.program_mode = 1;
         s.verbosity = 1;
         // Nothing follows S within "-dvS", so the next element, ".t", becomes its argument.
         s.suffix = ".t";
       }},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    lzma::reset_settings();
    // The expected value starts as a default-constructed Settings, which must therefore equal what
    // reset_settings() leaves behind. The first case, with no arguments and no change, checks just
    // that.
    Settings expected;
    c.change(expected);
    std::vector<std::string> names;
    // A throw here stops the whole test, as the settings would then be those of a half-finished
    // parse and not worth comparing.
    ASSERT_NO_THROW(names = parse(c.args));
    // Also shows that an option's argument was used up by its option: in {"-S", "-d"} neither
    // element may turn up as a name.
    EXPECT_TRUE(names.empty());
    // The structures are compared as a whole, so an option that also touched some other compared
    // setting would fail its case.
    EXPECT_EQ(lzma::settings, expected);
  }
}

// --- The operands -----------------------------------------------------------

struct OperandCase {
  std::vector<std::string> args;
  // The names expected back from the parser, in order, with every lone "-" left out.
  std::vector<std::string> names;
  int mode;
};

// getopt_long moves operands behind the options as it goes, so the names come out in their old
// order even when options stood between them. In {"-d", "--", "-z", "--", "-"} the first "--" ends
// the options; "-z" and the second "--" are then plain names, the final "-" is dropped, and the
// mode stays at 1 from -d.
TEST_F(ParseOptions, OperandsInOrderWithoutDash) {
  const OperandCase cases[] = {
      {{"a", "-", "b"}, {"a", "b"}, 0},
      {{"-"}, {}, 0},
      {{"-", "-"}, {}, 0},
      {{"b", "a", "c"}, {"b", "a", "c"}, 0},
      // Options and operands mix; the operands keep their order.
      {{"a", "-d", "b"}, {"a", "b"}, 1},
      {{"x", "-S", ".s", "y"}, {"x", "y"}, 0},
      // "--" ends the options and is not an operand; a "-" after it is still left out.
      {{"--", "-d"}, {"-d"}, 0},
      {{"-d", "--", "-z", "--", "-"}, {"-z", "--"}, 1},
      // An argument of -S is not an operand, even "-".
      {{"-S", "-", "f"}, {"f"}, 0},
  };
  for (const OperandCase &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    lzma::reset_settings();
    // The parse must come first, because the mode checked below is a side effect of it.
    EXPECT_EQ(parse(c.args), c.names);
    EXPECT_EQ(lzma::settings.program_mode, c.mode);
  }
}

TEST_F(ParseOptions, PosixlyCorrectStopsAtTheFirstOperand) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  // With the variable set, getopt_long no longer moves operands but stops at the first one. So -k
  // is read, "file" ends the options, and "-d" comes back as a name with the mode still at
  // compress. The variable is removed right after the parse, before the checks, so that it does
  // not reach later code in this process.
  std::vector<std::string> names = parse({"-k", "file", "-d"});
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(names, (std::vector<std::string>{"file", "-d"}));
  EXPECT_EQ(lzma::settings.program_mode, lzma::MODE_COMPRESS);
  EXPECT_TRUE(lzma::settings.keep);

  // And the parser reads the environment afresh on the next command line.
  lzma::reset_settings();
  // The same two words now give one name and one option. getopt_long keeps state between calls,
  // its position among it, so this second parse would go wrong if the parser did not start it
  // anew.
  EXPECT_EQ(parse({"file", "-d"}), std::vector<std::string>{"file"});
  EXPECT_EQ(lzma::settings.program_mode, lzma::MODE_DECOMPRESS);
}

// A process can be started with argc 0. The parser must then not read argv[0] as a name, and the
// settings must come out as the defaults.
TEST_F(ParseOptions, EmptyArgumentVector) {
  char *argv[] = {nullptr};
  std::vector<std::string> names;
  ASSERT_NO_THROW(lzma::parse_options(0, argv, names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(lzma::settings, Settings());
  ASSERT_NE(lzma::settings.invocation_name, nullptr);
  // This is the name that SetUp() stored; with no argv[0] to replace it, messages still have a
  // name to begin with.
  EXPECT_STREQ(lzma::settings.invocation_name, "vizi");
}

// --- Errors -----------------------------------------------------------------

// An option that getopt_long rejects: only its own one-line diagnostic, which
// begins with argv[0], and an ArgumentException.
TEST_F(ParseOptions, RejectedByGetoptWithItsDiagnosticOnly) {
  // The table mixes unknown options, ambiguous abbreviations, missing arguments and arguments
  // where none is allowed. Several cases put -h, -V or -L beside the error, on either side of it,
  // since a request for a text must not hide the error.
  const std::vector<std::vector<std::string>> cases = {
      {"-0"},              // there is no level 0
      {"-Z"},
      {"-5", "-0"},
      {"--nope"},
      {"--ver"},           // ambiguous: --verbose, --version
      {"--help=yes"},      // a long option that takes no argument
      {"-S"},              // missing argument
      {"--suffix"},
      {"-D"},
      {"-A"},
      {"-F"},
      {"--format"},
      {"-h", "-0"},        // no text is printed after an error anywhere
      {"-0", "-h"},
      {"-V", "--nope"},
      {"-L", "-S"},
      {"-S", "", "-Z"},    // the first error ends the parse
  };
  for (const auto &args : cases) {
    SCOPED_TRACE("args " + joined(args));
    lzma::reset_settings();
    // GoogleTest allows one capture of standard error at a time. The exception is therefore caught
    // inside the loop, so that the capture is always closed before the next case opens another.
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      parse_as("/some/dir/vizi", args);
    } catch (const lzma::ArgumentException &) {
      threw = true;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(threw);
    // rfind() with position 0 can match only at the very start, so this is a "begins with" test.
    // The wording after the prefix belongs to getopt_long and is not fixed here.
    EXPECT_EQ(err.rfind("/some/dir/vizi: ", 0), 0u) << err;
    // The first newline must be the last character, which means exactly one line. An empty text
    // would slip through, as npos equals size() - 1 when the size is 0, but the check above
    // already fails for it.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // This matters for {"-S", "", "-Z"}: the empty suffix comes first on the line, yet the
    // complaint about -Z must stand alone. An empty suffix can therefore not be reported at the
    // moment -S is read.
    EXPECT_EQ(err.find("Empty suffix"), std::string::npos) << err;
  }
}

// A bad argument of -A, -D or -F is named with its option, and nothing else is
// done: the exception alone would end the run with status 1 and no word.
TEST_F(ParseOptions, BadIntegerArgumentIsRefusedWithItsOption) {
  // The second field is the option letter, a blank and the argument as typed, the form in which
  // the message names it. "-D99" is thus reported as "-D 99", and of two -A options the bad one is
  // named. In {"-D", "-1"} the "-1" is the argument of -D and not compression level 1.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-D", "29"}, "-D 29"}, {{"-D", "-1"}, "-D -1"}, {{"-D", ""}, "-D "},
      {{"-D", "20k"}, "-D 20k"}, {{"-D", "0x10"}, "-D 0x10"}, {{"-D", "20 "}, "-D 20 "},
      {{"-D", "12345678901234567890"}, "-D 12345678901234567890"}, {{"-F", "274"}, "-F 274"},
      {{"-F", "-0x1"}, "-F -0x1"}, {{"-A", "3"}, "-A 3"}, {{"-A", "2", "-A", "-1"}, "-A -1"},
      {{"-A", "one"}, "-A one"}, {{"-D", "20", "-D", "2.0"}, "-D 2.0"}, {{"-D99"}, "-D 99"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    lzma::reset_settings();
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      // The name has a directory part, so the comparison below also shows that messages begin with
      // argv[0] as given and not with its last component.
      parse_as("./bin/vizi", c.args);
    } catch (const lzma::ArgumentException &) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "./bin/vizi: Invalid integer option: " + c.err + "\n");
  }
}

// A bad thread count or memory size is named, and nothing else is done.
TEST_F(ParseOptions, BadThreadsOrMemoryIsRefusedWithItsMessage) {
  // Here the second field is the whole expected line. The rules are stricter than for -A, -D and
  // -F: " 4" and "+2" are refused, whereas -D accepts " 20" and "+20". The thread limit is 4096,
  // so 4097 is the first value too large. 99999999999G is around 10^20 bytes, more than the 1.8 *
  // 10^19 that 64 bits can hold, and must be refused, not wrapped round to some smaller size.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-T", "-1"}, "./bin/vizi: Invalid number of threads: -1\n"},
      {{"-T", "4097"}, "./bin/vizi: Invalid number of threads: 4097\n"},
      {{"--threads=two"}, "./bin/vizi: Invalid number of threads: two\n"},
      {{"--threads="}, "./bin/vizi: Invalid number of threads: \n"},
      {{"-T", "2k"}, "./bin/vizi: Invalid number of threads: 2k\n"},
      // Digits only: no blank, no sign, as the numbers of --encoder.
      {{"-T", " 4"}, "./bin/vizi: Invalid number of threads:  4\n"},
      {{"-T", "4 "}, "./bin/vizi: Invalid number of threads: 4 \n"},
      {{"-T", "+2"}, "./bin/vizi: Invalid number of threads: +2\n"},
      {{"--threads=-0"}, "./bin/vizi: Invalid number of threads: -0\n"},
      {{"-T", "99999999999999999999"},
       "./bin/vizi: Invalid number of threads: 99999999999999999999\n"},
      {{"--memory=0"}, "./bin/vizi: Invalid memory size: 0\n"},
      {{"--memory=-5"}, "./bin/vizi: Invalid memory size: -5\n"},
      {{"--memory=12X"}, "./bin/vizi: Invalid memory size: 12X\n"},
      {{"--memory", ""}, "./bin/vizi: Invalid memory size: \n"},
      {{"--memory=99999999999G"}, "./bin/vizi: Invalid memory size: 99999999999G\n"},
      // The first error ends the parse.
      {{"-T", "x", "--memory=0"}, "./bin/vizi: Invalid number of threads: x\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    lzma::reset_settings();
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      parse_as("./bin/vizi", c.args);
    } catch (const lzma::ArgumentException &) {
      threw = true;
    }
    // Reading the captured text also ends the capture, so it has to happen in each case, whether
    // or not the parser threw.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_TRUE(threw);
  }
}

// The long options of 0.1.0: every abbreviation that meant one of them still
// means it, but "--t", which now also begins --threads (and "--l", "--li",
// which --list shares with --license).
TEST_F(ParseOptions, AbbreviationsOfOlderOptionsStillWork) {
  // This table serves twice: each entry is an option to try, and all entries together decide which
  // abbreviations used to be unambiguous.
  const struct {
    std::string name;
    std::string argument;  // empty: the option takes none
  } older[] = {{"stdout", ""},  {"decompress", ""}, {"compress", ""}, {"keep", ""},
               {"force", ""},   {"test", ""},       {"suffix", ".s"}, {"quiet", ""},
               {"verbose", ""}, {"help", ""},       {"license", ""},  {"version", ""},
               {"fast", ""},    {"best", ""},       {"format", "alone"}};
  for (const auto &option : older) {
    // The argument is attached with "=", as in "--suffix=.s", so the same tail can follow the
    // whole name and any prefix of it.
    std::string tail = option.argument.empty() ? "" : "=" + option.argument;
    lzma::reset_settings();
    parse({"--" + option.name + tail});
    // A copy, because the resets below overwrite the global settings. It holds what the full name
    // does and is the measure for every abbreviation of it.
    const Settings whole = lzma::settings;
    // Tries prefixes from one letter up to one short of the full name, which was already used for
    // the reference.
    for (size_t length = 1; length < option.name.size(); ++length) {
      std::string prefix = option.name.substr(0, length);
      // Counts the old options that begin with the prefix, the current one included, so 1 means it
      // was unique. "s" fits stdout and suffix and is skipped, while "st" fits stdout alone and is
      // tested; "ver" fits verbose and version, "verb" only verbose.
      size_t matches = 0;
      for (const auto &other : older)
        matches += other.name.compare(0, length, prefix) == 0;
      // --list, newer, may take "--l" and "--li" from --license.
      if (matches != 1 || prefix == "t" || prefix == "l" || prefix == "li")
        continue;
      SCOPED_TRACE("--" + prefix + tail);
      lzma::reset_settings();
      ASSERT_NO_THROW(parse({"--" + prefix + tail}));
      EXPECT_EQ(lzma::settings, whole);
    }
  }
  // The rest checks the one prefix whose loss is accepted: "--t" used to mean --test and must now
  // be reported as ambiguous, not quietly resolved to either option.
  lzma::reset_settings();
  testing::internal::CaptureStderr();
  EXPECT_THROW(parse_as("./bin/vizi", {"--t"}), lzma::ArgumentException);
  std::string err = testing::internal::GetCapturedStderr();
  // Just the beginning is compared, since what getopt_long adds after "is ambiguous" is its own
  // choice.
  EXPECT_EQ(err.rfind("./bin/vizi: option '--t' is ambiguous", 0), 0u) << err;
}

// The empty argument is tried in all its spellings, both before and after an operand. The exact
// comparison of standard error shows that the message is printed once and with nothing beside it.
TEST_F(ParseOptions, EmptySuffixIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"-S", ""}, {"--suffix="}, {"--suffix", ""}, {"file", "-S", ""}, {"-S", "", "file"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE("args " + joined(args));
    lzma::reset_settings();
    testing::internal::CaptureStderr();
    bool threw = false;
    std::vector<std::string> names;
    try {
      names = parse_as("./bin/vizi", args);
    } catch (const lzma::ArgumentException &) {
      threw = true;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "./bin/vizi: Empty suffix is not allowed\n");
    EXPECT_TRUE(threw);
  }
}

using ParseOptionsDeathTest = ParseOptions;

// A wrong format exits the process instead of throwing, so EXPECT_EXIT runs the parse in a child
// process and the test itself survives. The fixture is the same class under a second name:
// GoogleTest runs suites whose names end in DeathTest before the others, which avoids forking
// after other tests have started threads.
TEST_F(ParseOptionsDeathTest, FormatOtherThanAloneEndsTheProcess) {
  for (const std::string arg : {"--format=Alone", "--format=lzma", "--format=", "--form=xz"}) {
    SCOPED_TRACE(arg);
    // The anchors at both ends make the pattern cover all of standard error. The abbreviated
    // "--form=xz" still gets a message with the full option name.
    EXPECT_EXIT(parse_as("./v", {arg, "-h"}), testing::ExitedWithCode(1),
                "^\\./v: Only --format=alone is supported\n$");
  }
  // Outside the loop because the value is an element of its own here, where the cases above hold
  // option and value in one string.
  EXPECT_EXIT(parse_as("./v", {"--format", "alonE"}), testing::ExitedWithCode(1),
              "^\\./v: Only --format=alone is supported\n$");
}

// --- str2int ----------------------------------------------------------------

struct IntCase {
  const char *text;
  // The allowed range, with both ends included: 28 passes for 0..28 and 29 does not.
  int min, max;
  int value;  // -999: rejected
};

// Leading white space, one sign and leading zeros are accepted; anything after the digits is not,
// even a blank, so " 20" passes and "20 " fails. A null pointer is refused in the same way as an
// empty text, by the exception.
TEST(Str2Int, AcceptsWholeDecimalNumbersInRange) {
  // Lies below every lower limit in the table, the lowest being -10, so it cannot be mistaken for
  // a value that should be accepted.
  constexpr int kRejected = -999;
  const IntCase cases[] = {
      {"28", 0, 28, 28},
      {"0", 0, 28, 0},
      {"020", 0, 28, 20},
      {"+20", 0, 28, 20},
      {" 20", 0, 28, 20},
      {"\t\n 7", 0, 28, 7},
      {"-0", 0, 28, 0},
      {"00000000000000000000000000028", 0, 28, 28},
      {"273", 0, 273, 273},
      {"2", 0, 2, 2},
      {"-5", -10, 10, -5},
      {"-10", -10, 10, -10},
      {nullptr, 0, 28, kRejected},
      {"", 0, 28, kRejected},
      {"29", 0, 28, kRejected},
      {"-1", 0, 28, kRejected},
      {"20k", 0, 28, kRejected},
      {"0x10", 0, 28, kRejected},
      {"20 ", 0, 28, kRejected},
      {" ", 0, 28, kRejected},
      {"+", 0, 28, kRejected},
      {"-", 0, 28, kRejected},
      {"+-1", 0, 28, kRejected},
      {"1e1", 0, 28, kRejected},
      {"1.0", 0, 28, kRejected},
      {"12345678901234567890", 0, 28, kRejected},
      {"-12345678901234567890", 0, 28, kRejected},
      {"4294967300", 0, 28, kRejected},   // 2^32 + 4: not taken modulo anything
      {"65556", 0, 28, kRejected},        // 2^16 + 20: nor as a 16-bit number
      {"274", 0, 273, kRejected},
      {"3", 0, 2, kRejected},
      {"-11", -10, 10, kRejected},
  };
  for (const IntCase &c : cases) {
    // The null case needs its own branch, as a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string("text ") + (c.text ? "'" + std::string(c.text) + "'" : "null") +
                 " range " + std::to_string(c.min) + ".." + std::to_string(c.max));
    if (c.value == kRejected) {
      // If nothing is thrown this text stays in place, and the failed comparison then says so
      // directly.
      std::string message = "(nothing thrown)";
      try {
        lzma::str2int(c.text, c.min, c.max);
      } catch (const lzma::ArgumentException &e) {
        message = e.what();
      }
      EXPECT_EQ(message, "Invalid integer option");
    } else {
      // The result is held in 16 bits, which is enough for the largest accepted value in the
      // table, 273. It is also why 65556 is among the rejected texts: cut to 16 bits it would be
      // 20 and look as if it were in range.
      int16_t value = 0;
      ASSERT_NO_THROW(value = lzma::str2int(c.text, c.min, c.max));
      EXPECT_EQ(value, c.value);
    }
  }
}

// --- Through the program ----------------------------------------------------

const std::string kArgv0 = "./tools/../vizi";  // shown unshortened in every message

// Starting options for the runs that check messages: the program sees kArgv0 as its argv[0], and
// the expected error lines are built from the same constant.
RunOptions with_argv0() {
  RunOptions options;
  options.argv0 = kArgv0;
  return options;
}

// In {"file", "-S", ""} the operand stands before the bad option, so the program must read its
// whole command line before it starts on the first file.
TEST(CommandLine, EmptySuffixRefusedBeforeAnyFileIsTouched) {
  const std::vector<std::vector<std::string>> cases = {
      {"-S", "", "file"}, {"--suffix=", "file"}, {"file", "-S", ""}, {"-d", "--suffix", "", "file"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE("args " + joined(args));
    // A fresh directory for each case, so that a file left over or damaged by one case cannot
    // influence the next.
    ScratchDir dir;
    write_file(dir / "file", "some text that stays as it is\n");
    RunOptions options = with_argv0();
    options.cwd = dir.path();
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kArgv0 + ": Empty suffix is not allowed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "file"), "some text that stays as it is\n");
    // Together with the content check above this shows that the input was neither changed nor
    // removed and that no output file or temporary file was left beside it.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"file"}));
  }
}

// The bad argument stands before the operand in some cases and after it in others, and must stop
// the run in both. "1 MiB" is refused because of the blank between number and unit; the parser
// accepts "64MiB".
TEST(CommandLine, BadThreadsOrMemoryRefusedBeforeAnyFileIsTouched) {
  const struct {
    std::vector<std::string> args;
    // The message without its prefix; the name and the newline are added at the comparison.
    std::string message;
  } cases[] = {
      {{"file", "-T", "-2"}, "Invalid number of threads: -2"},
      {{"-r", "--threads=many", "file"}, "Invalid number of threads: many"},
      {{"--memory=1 MiB", "file"}, "Invalid memory size: 1 MiB"},
      {{"-d", "file", "--memory=0"}, "Invalid memory size: 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("args " + joined(c.args));
    ScratchDir dir;
    write_file(dir / "file", "some text that stays as it is\n");
    RunOptions options = with_argv0();
    options.cwd = dir.path();
    RunResult r = run_program(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kArgv0 + ": " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "file"), "some text that stays as it is\n");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"file"}));
  }
}

TEST(CommandLine, FormatAcceptsOnlyAlone) {
  RunOptions plain;
  plain.stdin_data = "format test";
  // Without operands the program compresses standard input to standard output. This output, made
  // without --format, is what the runs with the option must reproduce byte for byte.
  RunResult reference = run_program({}, plain);
  // The test stops if the reference run failed, since comparing further output with that of a
  // failed run would prove nothing.
  ASSERT_EQ(reference.status, 0);
  for (const auto &args : std::vector<std::vector<std::string>>{{"--format=alone"},
                                                                {"--format", "alone"}}) {
    SCOPED_TRACE("args " + joined(args));
    RunResult r = run_program(args, plain);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
  }

  RunOptions options = with_argv0();
  options.stdin_data = "format test";
  // The -h after the bad format would print the help if parsing went on; the empty output below
  // shows that it did not.
  RunResult bad = run_program({"--format=Alone", "-h"}, options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, kArgv0 + ": Only --format=alone is supported\n");
  EXPECT_EQ(bad.out, "");

  // The order is reversed here: -h has already been accepted when the missing argument is found.
  // The empty standard output shows that the help is not printed as soon as -h is read.
  RunResult missing = run_program({"-h", "--format"}, options);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind(kArgv0 + ": ", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find("format"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << missing.err;
}

// A bad command line ends with status 1 before any input is read or any output
// written, with one line that says why.
TEST(CommandLine, BadCommandLineEndsWithStatusOne) {
  // "--l" and "--li" are ambiguous between --license and --list, "--ver" between several names
  // that begin so, and "--encoder" lacks its argument. The cases mix errors found by getopt_long
  // with those found in the program's own checks, as both must end the same way.
  const std::vector<std::string> cases[] = {
      {"--ver"},       {"-0"},        {"--li"},       {"--l"},        {"--encoder"},
      {"-h", "-0"},    {"-V", "--nope"}, {"-L", "-S"}, {"-c", "--quiet=1"}, {"-D", "29"},
      {"-D", ""},      {"-F", "274"}, {"-A", "3"},    {"-h", "-D", "0x10"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE("args " + joined(args));
    RunOptions options = with_argv0();
    // With no operands the program would compress this text to standard output, so the empty r.out
    // below shows that the error came before any such work.
    options.stdin_data = "not looked at";
    RunResult r = run_program(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(kArgv0 + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(CommandLine, PosixlyCorrectMakesALaterDashDAName) {
  {
    ScratchDir dir;
    write_file(dir / "file", "plain text\n");
    RunOptions options = with_argv0();
    options.cwd = dir.path();
    // Set for the child process alone, through the run options; the environment of the test
    // process is not altered.
    options.env["POSIXLY_CORRECT"] = "1";
    RunResult r = run_program({"file", "-d"}, options);
    // "file" is compressed; "-d" is a second name, which does not exist.
    EXPECT_EQ(r.status, 2) << r.err;
    // The input has been replaced by its compressed form, as no -k was given. The failure of the
    // second name did not undo the work on the first.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"file.lzma"}));
    EXPECT_NE(r.err.find(kArgv0 + ": -d: "), std::string::npos) << r.err;
  }
  {
    ScratchDir dir;
    write_file(dir / "file", "plain text\n");
    RunOptions options = with_argv0();
    options.cwd = dir.path();
    // Removed explicitly, because the variable may be set in the environment in which the tests
    // themselves are run.
    options.unset_env.push_back("POSIXLY_CORRECT");
    RunResult r = run_program({"file", "-d"}, options);
    // Without it -d is the option: "file" has no known suffix and stays.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"file"}));
    EXPECT_EQ(read_file(dir / "file"), "plain text\n");
    // If "-d" had been taken as a file name, there would be a message about it, as in the run
    // above.
    EXPECT_EQ(r.err.find("-d:"), std::string::npos) << r.err;
  }
}

TEST(CommandLine, ModeWrittenLastWins) {
  RunOptions options;
  // The input is valid compressed data, so the mode that was really used can be told from the
  // output: the original text or the help.
  options.stdin_data = compress_named("last write wins");
  RunResult decompressed = run_program({"-h", "-d"}, options);
  EXPECT_EQ(decompressed.status, 0) << decompressed.err;
  EXPECT_EQ(decompressed.out, "last write wins");

  RunResult helped = run_program({"-d", "-h"}, options);
  EXPECT_EQ(helped.status, 0);
  // The help begins with an empty line and then the program's own name, which does not depend on
  // argv[0].
  EXPECT_EQ(helped.out.rfind("\nvizi ", 0), 0u) << helped.out;

  // vizicat decompresses to standard output; -z makes it compress there.
  RunOptions cat;
  cat.program = "vizicat";
  cat.stdin_data = "to be compressed";
  // The name sets two things, decompression and standard output, and -z replaces only the first.
  RunResult packed = run_program({"-z"}, cat);
  EXPECT_EQ(packed.status, 0) << packed.err;
  RunOptions back;
  back.stdin_data = packed.out;
  // Compares the text after a round trip instead of the compressed bytes, so the test does not
  // depend on how the encoder lays out its output.
  EXPECT_EQ(run_program({"-d"}, back).out, "to be compressed");
}

// --- The texts --------------------------------------------------------------

std::string help_text(const std::string &name) {
  return std::string("\n") + "vizi " + lzma::PROGRAM_VERSION + "  " + lzma::PROGRAM_COPYRIGHT +
         "\n" + "Based on liblzma " + lzma_version_string() + "\n" + "\n" + "Usage: " + name +
         " [flags and input files in any order]\n"
         "  -c --stdout       output to standard output\n"
         "  -d --decompress   force decompression\n"
         "  -z --compress     force compression\n"
         "  -k --keep         keep (don't delete) input files\n"
         "     --verify       decode what is compressed to check it (done when deleting)\n"
         "     --no-verify    don't check, not even before deleting the input\n"
         "  -f --force        force overwrite of output file and compress links\n"
         "  -t --test         test compressed file integrity\n"
         "  -l --list         list sizes and settings from the headers (-lv: by decoding)\n"
         "  -r --recursive    work on every file in the directories given, and below\n"
         "  -T N --threads=N  work on N files at once (0: one per processor; default 1);\n"
         "                    one file alone on N threads with --encoder=engine=own\n"
         "     --memory=SIZE  keep the memory of the files worked on at once within SIZE\n"
         "  -S .suf  --suffix .suf   use suffix .suf on compressed files\n"
         "  -q --quiet        cancel -v (error messages are still shown)\n"
         "  -v --verbose      be verbose\n"
         "  -h --help         print this message\n"
         "  -L --license      display the license information\n"
         "  -V --version      display version numbers of liblzma and vizi\n"
         "  -1 .. -2          fast compression\n"
         "  -3 .. -9          good to excellent compression. -7 is the default.\n"
         "     --fast         alias for -1\n"
         "     --best         alias for -9 (usually *not* what you want)\n"
         "     --format=alone accepted for compatibility; the only format\n"
         "\n"
         "  Memory usage depends a lot on the chosen compression mode -1 .. -9.\n"
         "  See the man page vizi(1) for details.\n"
         "\n";
}

// The library version is asked of liblzma at run time, so the expected text follows whichever
// library the tests run with.
std::string version_text() {
  return std::string("LZMA command line tool ") + lzma::PROGRAM_VERSION + "\n" + "liblzma " +
         lzma_version_string() + "\n";
}

// Splits a text at its newlines and drops them. A last line without a newline is marked, so the
// two endings can be told apart: "a\n" gives "a", but "a" gives "a(no newline)". An empty line
// stays as an empty string, and an empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The search sits in the loop condition, so the loop ends when no newline is left. By then start
  // is just past the last newline found, which is where an unfinished line would begin.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size())
    lines.push_back(text.substr(start) + "(no newline)");
  return lines;
}

// The expected texts in the other tests are built from these same constants, so a wrong value
// there would go unnoticed. This is the one place that fixes the values, and it has to be updated
// with every new version.
TEST(Texts, NamesShownToTheUser) {
  EXPECT_STREQ(lzma::PROGRAM_VERSION, "0.4.0");
  EXPECT_STREQ(lzma::PROGRAM_COPYRIGHT, "Copyright (C) 2026 The vizi authors");
}

TEST(Texts, HelpIsExactAndUsesArgv0Unshortened) {
  for (const std::string flag : {"-h", "--help", "--he"}) {
    SCOPED_TRACE(flag);
    RunResult r = run_program({flag}, with_argv0());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, help_text(kArgv0));
  }
  // The usage line shows argv[0] as given, whatever it is.
  RunOptions options;
  // The name contains "un", so decompression is the default here, and -h still overrides it.
  options.argv0 = "/usr/local/bin/unvizi";
  EXPECT_EQ(run_program({"-h"}, options).out, help_text("/usr/local/bin/unvizi"));
}

TEST(Texts, VersionIsExact) {
  for (const std::string flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    RunResult r = run_program({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, version_text());
  }
}

TEST(Texts, LicenseHasItsEightLines) {
  RunResult r = run_program({"-L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The long form must give the same text, so the detailed checks below are made once.
  EXPECT_EQ(run_program({"--license"}).out, r.out);
  std::vector<std::string> lines = lines_of(r.out);
  // Must stop the test on a mismatch, since the lines are then read by index up to 7.
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], std::string("vizi ") + lzma::PROGRAM_VERSION + "  " + lzma::PROGRAM_COPYRIGHT);
  EXPECT_EQ(lines[2], "vizi is free software under the MIT licence: you may use, copy, modify and");
  EXPECT_EQ(lines[3], "distribute it under the terms of that licence, given in full at the home page:");
  // The address is a build setting: two blanks and one word that is a web address.
  EXPECT_EQ(lines[4].rfind("  http", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("://"), std::string::npos) << lines[4];
  // The search begins after the two leading blanks, so any hit would mean a second word on the
  // line.
  EXPECT_EQ(lines[4].find(' ', 2), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "There is NO WARRANTY, to the extent permitted by law.");
  // The text ends with an empty line that has its own newline; had the text ended without one,
  // lines_of() would have marked the last line.
  EXPECT_EQ(lines[7], "");
}

TEST(Texts, ATextRequestProcessesNoFile) {
  for (const std::string flag : {"-h", "-L", "-V"}) {
    SCOPED_TRACE(flag);
    ScratchDir dir;
    write_file(dir / "a", "first");
    // Has the suffix of a compressed file but not the content, so an attempt to decompress it
    // would fail and show in the status or the messages.
    write_file(dir / "b.lzma", "not really compressed");
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_data = "standard input is not read either";
    // The text option comes after -d and an operand and before another operand, so it must win
    // over the earlier mode and make the program ignore names on both sides of it.
    RunResult asked = run_program({"a", "-d", flag, "b.lzma"}, options);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    // The text is the same as when the option stands alone; the operands leave no trace in it.
    EXPECT_EQ(asked.out, run_program({flag}).out);
    EXPECT_EQ(read_file(dir / "a"), "first");
    EXPECT_EQ(read_file(dir / "b.lzma"), "not really compressed");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a", "b.lzma"}));
  }
}

TEST(Texts, TextThatCannotBeWrittenIsAFailure) {
  // This device is not present on every system. Writing to it always fails as if the disk were
  // full, which gives a write error without needing a real full disk.
  if (!exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  for (const std::string flag : {"-h", "--help", "-V", "-L"}) {
    SCOPED_TRACE(flag);
    RunOptions options = with_argv0();
    options.stdout_file = "/dev/full";
    RunResult r = run_program({flag}, options);
    // A user who redirects one of these texts to a full disk must learn of it from the status; the
    // request does not count as done just because the option was understood.
    EXPECT_EQ(r.status, 1);
    // This message does not begin with argv[0], unlike the errors about the command line.
    EXPECT_EQ(r.err, "Error writing to stdout\n");
  }
}

} // namespace
