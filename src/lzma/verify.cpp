/*
 * Decides from the settings alone whether a run verifies, and words the message of a failed
 * comparison.
 */
#include "lzma/verify.h"

#include "lzma/settings.h"

namespace lzma {

bool verifying() {
  // Decompressing and testing ignore even --verify.
  if (settings.program_mode != MODE_COMPRESS)
    return false;
  if (settings.verification == VERIFY_WHEN_REMOVING)
    return !settings.keep && !settings.stdoutput;
  return settings.verification == VERIFY_ALWAYS;
}

std::string verification_failure(const input_record &record) {
  return settings.stdinput ? "verification failed" : record.name + ": verification failed";
}

} // namespace lzma
