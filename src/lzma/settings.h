// Program-wide settings, in one struct whose member initialisers are the
// start values.
//
// The one rule for them: `settings` is written on the main thread only, while
// the command line is read and before the first input begins (the run loop
// sets filter mode); from then on every thread only reads it. Nothing else
// of the program lives in a global except the signal handler's table
// (interrupt.cpp), which a handler must reach.
#pragma once

#include <cstdint>
#include <string>

namespace lzma {

// Encoder settings; a negative number, a dictionary size of 0 or a null match
// finder means "not set". A depth of 0 leaves the search depth to the library.
struct lzma_option {
  int16_t algorithm;
  uint32_t dictionary_size;  // bytes
  int16_t fast_bytes;
  const wchar_t *match_finder;
  int16_t literal_context_bits;
  int16_t literal_pos_bits;
  int16_t pos_state_bits;
  int16_t depth;
};

// The overrides of a command line that sets none.
constexpr lzma_option kNoOverrides = {-1, 0, -1, nullptr, -1, -1, -1, -1};

enum : int {
  MODE_COMPRESS = 0,
  MODE_DECOMPRESS = 1,
  MODE_TEST = 2,
  MODE_HELP = 3,
  MODE_LICENSE = 4,
  MODE_VERSION = 5,
  MODE_LIST = 6,
};

// --encoder=engine=: which encoder compresses; ENCODER_PROGRAMS leaves it to
// the codec layer (program_encoding_engine).
enum : int { ENCODER_PROGRAMS = -1, ENCODER_LIBRARY = 0, ENCODER_OWN = 1 };

// --verify, --no-verify: whether what is compressed is decoded as it is
// written and compared with its input (verify.h); by default only when the
// input is then removed.
enum : int { VERIFY_WHEN_REMOVING = 0, VERIFY_ALWAYS = 1, VERIFY_NEVER = 2 };

struct program_settings {
  int program_mode = MODE_COMPRESS;
  int compression_mode = 7;                   // -1 to -9
  lzma_option advanced_options = kNoOverrides;  // -A, -D, -F, --encoder
  std::string suffix = ".lzma";               // -S
  bool stdinput = false;                      // filter mode: no operands
  bool stdoutput = false;                     // -c
  bool keep = false;                          // -k
  bool force = false;                         // -f
  int verbosity = 0;                          // -v, -q
  // -T: how many named inputs may be coded at once; 0 means one per online core.
  int threads = 1;
  int encoder_engine = ENCODER_PROGRAMS;      // --encoder=engine=
  // --memory in bytes: the bound on the codec memory of the coders at work at
  // once; 0 when not given (half of the physical memory then).
  uint64_t memory_limit = 0;
  bool recursive = false;                     // -r: directory operands are walked
  int verification = VERIFY_WHEN_REMOVING;
  // The name the program was started by (argv[0] unshortened), for messages;
  // "vizi" when argv[0] is missing or empty.
  const char *invocation_name = "vizi";
};

// Every member equal (the match finder and the invocation name by their text).
bool operator==(const program_settings &a, const program_settings &b);
inline bool operator!=(const program_settings &a, const program_settings &b) { return !(a == b); }

extern program_settings settings;

extern const char *const PROGRAM_VERSION;
extern const char *const PROGRAM_COPYRIGHT;

// Puts every setting back to its start value, so that one process can read
// several command lines (the tests do).
inline void reset_settings() { settings = program_settings{}; }

} // namespace lzma
