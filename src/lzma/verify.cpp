/*
 * Decides from the settings whether compressed output is checked, and words the failure message.
 */
#include "lzma/verify.h"

#include "lzma/settings.h"

namespace lzma {

bool verifying() {
  if (program_mode != MODE_COMPRESS)
    return false;
  // With -k or -c the input stays, so the default skips the check.
  if (verification == VERIFY_WHEN_REMOVING)
    return !keep && !stdoutput;
  return verification == VERIFY_ALWAYS;
}

std::string verification_failure(const input_record &record) {
  return stdinput ? "verification failed" : record.name + ": verification failed";
}

} // namespace lzma
