#include "lzma/settings.h"

#include <cstdlib>
#include <cstring>

namespace lzma {

namespace {
constexpr lzma_option kNoOverrides = {-1, 0, -1, nullptr, -1, -1, -1, -1};
}

int program_mode = MODE_COMPRESS;
int compression_mode = 7;
lzma_option advanced_options = kNoOverrides;
char *suffix = strdup(".lzma");
bool stdinput = false;
bool stdoutput = false;
bool keep = false;
bool force = false;
int verbosity = 0;
int threads = 1;
int encoder_engine = ENCODER_PROGRAMS;
uint64_t memory_limit = 0;
bool recursive = false;
int verification = VERIFY_WHEN_REMOVING;
const char *invocation_name = "vizi";

const char *const PROGRAM_VERSION = PROGRAM_VERSION_TEXT;
const char *const PROGRAM_COPYRIGHT = "Copyright (C) 2026 The vizi authors";

void reset_settings() {
  program_mode = MODE_COMPRESS;
  compression_mode = 7;
  advanced_options = kNoOverrides;
  free(suffix);
  suffix = strdup(".lzma");
  stdinput = false;
  stdoutput = false;
  keep = false;
  force = false;
  verbosity = 0;
  threads = 1;
  encoder_engine = ENCODER_PROGRAMS;
  memory_limit = 0;
  recursive = false;
  verification = VERIFY_WHEN_REMOVING;
  invocation_name = "vizi";
}

} // namespace lzma
