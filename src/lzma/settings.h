// Program-wide settings: written while the command line is read (and by the run
// loop for filter mode), read everywhere else.
#pragma once

#include <cstdint>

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

enum : int {
  MODE_COMPRESS = 0,
  MODE_DECOMPRESS = 1,
  MODE_TEST = 2,
  MODE_HELP = 3,
  MODE_LICENSE = 4,
  MODE_VERSION = 5,
  MODE_LIST = 6,
};

extern int program_mode;
extern int compression_mode;
extern lzma_option advanced_options;
extern char *suffix;
extern bool stdinput;
extern bool stdoutput;
extern bool keep;
extern bool force;
extern int verbosity;
// -T: how many named inputs may be coded at once; 0 means one per online core.
extern int threads;
// --encoder=engine=: which encoder compresses; ENCODER_PROGRAMS leaves it to
// the codec layer (kProgramEncodingEngine).
enum : int { ENCODER_PROGRAMS = -1, ENCODER_LIBRARY = 0, ENCODER_OWN = 1 };
extern int encoder_engine;
// --memory in bytes: the bound on the codec memory of the coders at work at
// once; 0 when not given (half of the physical memory then).
extern uint64_t memory_limit;
// -r: directory operands are walked.
extern bool recursive;
// --verify, --no-verify: whether what is compressed is decoded as it is
// written and compared with its input (verify.h); by default only when the
// input is then removed.
enum : int { VERIFY_WHEN_REMOVING = 0, VERIFY_ALWAYS = 1, VERIFY_NEVER = 2 };
extern int verification;

extern const char *const PROGRAM_VERSION;
extern const char *const PROGRAM_COPYRIGHT;

// Puts every setting back to its start value, so that one process can read
// several command lines (the tests do).
void reset_settings();

} // namespace lzma

namespace lzma {
// The name the program was started by (argv[0] unshortened), for messages; "vizi"
// when argv[0] is missing or empty.
extern const char *invocation_name;
} // namespace lzma
