/*
 * Turns the command line into the program-wide settings and the list of operands. parse_options
 * first takes a mode from the name the program was started under, then lets getopt_long walk the
 * options, which can override that mode, and last tests what only the finished settings can show.
 * The numbers of -A, -D, -F, -T and --memory go through small helpers that either return a value
 * in range or report the bad text and throw. Because settings is shared and written option by
 * option, a throw leaves the earlier options applied. The printing functions only write to
 * standard output.
 */
#include "lzma/options.h"

#include "codec/codec_name.h"
#include "lzma/encoder_option.h"
#include "lzma/exceptions.h"
#include "lzma/messages.h"
#include "lzma/settings.h"
#include "lzma/size_argument.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iostream>

namespace lzma {
namespace {

// A colon after a letter means that it takes an argument, so optarg is set for S, A, D, F and T. A
// letter added here also needs a case in parse_options, or it ends in the default branch as a bad
// command line.
const char option_string[] = "cdzkftlS:qvhLV123456789A:D:F:T:r";

// Codes of the long options without a short form.
constexpr int kFormatOption = INT_MIN;
// Counted up from INT_MIN, these codes stay clear of the characters of the short options and of
// the -1 with which getopt_long ends.
constexpr int kEncoderOption = INT_MIN + 1;
constexpr int kMemoryOption = INT_MIN + 2;
constexpr int kVerifyOption = INT_MIN + 3;
constexpr int kNoVerifyOption = INT_MIN + 4;

// More threads than this are surely a typing error.
constexpr int kMostThreads = 4096;

// With a null flag pointer getopt_long returns the last member, so a long name that shares a
// letter runs the same case: --best comes back as '9' and sets compression mode 9. The entry of
// zeros ends the table and has to stay last.
const struct option long_options[] = {
    {"stdout", no_argument, nullptr, 'c'},
    {"decompress", no_argument, nullptr, 'd'},
    {"compress", no_argument, nullptr, 'z'},
    {"keep", no_argument, nullptr, 'k'},
    {"force", no_argument, nullptr, 'f'},
    {"test", no_argument, nullptr, 't'},
    {"suffix", required_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"license", no_argument, nullptr, 'L'},
    {"version", no_argument, nullptr, 'V'},
    {"fast", no_argument, nullptr, '1'},
    {"best", no_argument, nullptr, '9'},
    {"format", required_argument, nullptr, kFormatOption},
    {"list", no_argument, nullptr, 'l'},
    {"encoder", required_argument, nullptr, kEncoderOption},
    // Every prefix of an older option stays unique: only "--t" became
    // ambiguous (with --test).
    {"threads", required_argument, nullptr, 'T'},
    {"memory", required_argument, nullptr, kMemoryOption},
    {"recursive", no_argument, nullptr, 'r'},
    {"verify", no_argument, nullptr, kVerifyOption},
    {"no-verify", no_argument, nullptr, kNoVerifyOption},
    {nullptr, no_argument, nullptr, 0},
};

// Without a slash the whole path is the name; a path that ends in a slash gives an empty string.
std::string base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string copyright_line() {
  return std::string("vizi ") + PROGRAM_VERSION + "  " + PROGRAM_COPYRIGHT;
}

// The bad argument of an option, said before the run ends with status 1.
[[noreturn]] void refuse_argument(const char *what, const char *text) {
  complain_for_run(std::string(what) + ": " + text);
  // The exception carries no text because the message has already gone to complain_for_run.
  throw ArgumentException("");
}

// Digits only, as the --encoder numbers: strtol's blanks and sign are no
// part of a count.
int thread_argument(const char *text) {
  uint64_t count = 0;
  if (!parse_number(text, 0, kMostThreads, count))
    refuse_argument("Invalid number of threads", text);
  // The limit of 4096 handed to parse_number keeps the count well within an int.
  return static_cast<int>(count);
}

uint64_t memory_argument(const char *text) {
  uint64_t bytes = 0;
  // Zero is refused even though it parses, so this option cannot set a limit of 0.
  if (!parse_size(text, bytes) || bytes == 0)
    refuse_argument("Invalid memory size", text);
  return bytes;
}

// The argument of -A, -D or -F in its range. str2int's refusal names neither the
// option nor the argument; the user is told both, as for -T and --memory.
int16_t expert_argument(char letter, const char *text, int min, int max) {
  try {
    return str2int(text, min, max);
  } catch (const ArgumentException &) {
    // With "-D 29" the message becomes "Invalid integer option: -D 29". The joined string is a
    // temporary that lives as long as the whole call, so its c_str() stays valid while
    // refuse_argument reads it.
    refuse_argument("Invalid integer option", (std::string("-") + letter + " " + text).c_str());
  }
}

} // namespace

// strtol skips leading blanks and takes a sign, so " +7" gives 7, while "7x" leaves end at the x
// and is refused. The result is narrowed to 16 bits, so min and max must themselves fit in
// int16_t; the largest bound used here is 273.
int16_t str2int(const char *text, const int &min, const int &max) {
  if (text == nullptr || *text == '\0')
    throw ArgumentException("Invalid integer option");
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // strtol saturates on overflow, which the range test below then rejects.
  if (*end != '\0' || value < min || value > max)
    throw ArgumentException("Invalid integer option");
  return static_cast<int16_t>(value);
}

void parse_options(int argc, char **argv, std::vector<std::string> &names) {
  // A process may be started with no argv[0], or an empty one (which Linux
  // gives for an empty vector); its messages still need a name.
  settings.invocation_name =
      argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "vizi";
  // Only the last path component counts, and "un" anywhere in it is tested before "cat", so a name
  // holding both decompresses without stdoutput being set. For a name with "cat" alone, a later -z
  // changes the mode but leaves stdoutput on.
  std::string name = base_name(settings.invocation_name);
  if (name.find("un") != std::string::npos) {
    settings.program_mode = MODE_DECOMPRESS;
  } else if (name.find("cat") != std::string::npos) {
    settings.program_mode = MODE_DECOMPRESS;
    settings.stdoutput = true;
  }

  // 0 makes getopt_long start afresh, environment included.
  optind = 0;
  // This has to be an int: a char could not hold the codes near INT_MIN.
  int c;
  while ((c = getopt_long(argc, argv, option_string, long_options, nullptr)) != -1) {
    // The mode options all overwrite one field, help and version included, so the last one given
    // wins: "-t -d" decompresses. Order matters for -q and -v too: "-v -q -v" ends with verbosity
    // 1.
    switch (c) {
    case 'c':
      settings.stdoutput = true;
      break;
    case 'd':
      settings.program_mode = MODE_DECOMPRESS;
      break;
    case 'z':
      settings.program_mode = MODE_COMPRESS;
      break;
    case 'k':
      settings.keep = true;
      break;
    case 'f':
      settings.force = true;
      break;
    case 't':
      settings.program_mode = MODE_TEST;
      break;
    case 'l':
      settings.program_mode = MODE_LIST;
      break;
    case 'S':
      settings.suffix = optarg;
      break;
    case 'q':
      settings.verbosity = 0;
      break;
    case 'v':
      ++settings.verbosity;
      break;
    case 'h':
      settings.program_mode = MODE_HELP;
      break;
    case 'L':
      settings.program_mode = MODE_LICENSE;
      break;
    case 'V':
      settings.program_mode = MODE_VERSION;
      break;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      settings.compression_mode = c - '0';
      break;
    case 'A':
      settings.advanced_options.algorithm = expert_argument('A', optarg, 0, 2);
      break;
    case 'D':
      // The argument is an exponent: -D 23 gives 1 << 23 = 8388608. The upper bound of 28 keeps
      // the shift inside 32 bits.
      settings.advanced_options.dictionary_size = uint32_t{1}
                                                  << expert_argument('D', optarg, 0, 28);
      break;
    case 'F': {
      // The encoder takes 2 to 273 (as nice= does), but -F has always made
      // fewer than 5 fail when encoding: 0 keeps that.
      const int16_t fast_bytes = expert_argument('F', optarg, 0, 273);
      // So -F 4 is stored as 0 and -F 5 as 5.
      settings.advanced_options.fast_bytes = fast_bytes < 5 ? 0 : fast_bytes;
      break;
    }
    case kEncoderOption:
      apply_encoder_settings(optarg);
      break;
    case 'T':
      settings.threads = thread_argument(optarg);
      break;
    case kMemoryOption:
      settings.memory_limit = memory_argument(optarg);
      break;
    case 'r':
      settings.recursive = true;
      break;
    case kVerifyOption:
      settings.verification = VERIFY_ALWAYS;
      break;
    case kNoVerifyOption:
      settings.verification = VERIFY_NEVER;
      break;
    case kFormatOption:
      if (std::strcmp(optarg, "alone") != 0) {
        complain_for_run("Only --format=alone is supported");
        std::exit(1);
      }
      break;
    default:
      // getopt_long returns '?' for an unknown option, a missing argument or an ambiguous prefix,
      // and has printed the reason itself.
      throw ArgumentException("");
    }
  }

  // Runs after the loop so that it sees what all the options together left, whatever their order.
  // The suffix test below likewise judges only the last -S.
  check_encoder_settings();

  // An empty suffix would make every output name its input's name.
  if (settings.suffix.empty()) {
    complain_for_run("Empty suffix is not allowed");
    throw ArgumentException("");
  }

  // Unless POSIXLY_CORRECT is set, getopt_long moves the operands behind the options, so "a -k b"
  // leaves a and b from optind on. A lone "-" is dropped, so names may stay empty.
  for (int i = optind; i < argc; ++i)
    if (std::strcmp(argv[i], "-") != 0)
      names.emplace_back(argv[i]);
}

// The text is not built from long_options, so a change to the options or to the default level has
// to be made here by hand. Neighbouring literals without << join into one, so each line needs its
// own newline.
void print_help(const char *name) {
  std::cout << "\n"
            << copyright_line() << "\n"
            << "Based on " << codec_description() << "\n"
            << "\n"
            << "Usage: " << name << " [flags and input files in any order]\n"
            << "  -c --stdout       output to standard output\n"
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

void print_license() {
  std::cout << "\n"
            << copyright_line() << "\n"
            << "vizi is free software under the MIT licence: you may use, copy, modify and\n"
               "distribute it under the terms of that licence, given in full at the home page:\n"
            << "  " << VIZI_HOMEPAGE_TEXT << "\n"
            << "\n"
            << "There is NO WARRANTY, to the extent permitted by law.\n"
            << "\n";
}

// The codec line comes from the same call that print_help uses after "Based on", so the two texts
// agree.
void print_version() {
  std::cout << "LZMA command line tool " << PROGRAM_VERSION << "\n"
            << codec_description() << "\n";
}

} // namespace lzma
