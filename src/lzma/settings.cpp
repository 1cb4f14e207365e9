/*
 * Holds the one settings object and the equality of two settings states. Plain members are
 * compared through std::tie, and advanced_options through the lzma_option comparison above it. The
 * two C string members go through same_text, because a tuple would compare their addresses.
 */
#include "lzma/settings.h"

#include <cstring>
#include <cwchar>
#include <tuple>

namespace lzma {

program_settings settings;

const char *const PROGRAM_VERSION = PROGRAM_VERSION_TEXT;
const char *const PROGRAM_COPYRIGHT = "Copyright (C) 2026 The vizi authors";

namespace {

// Two null pointers are equal and a null differs from every text, even an empty one; wcscmp is
// reached only when neither is null.
bool same_text(const wchar_t *a, const wchar_t *b) {
  return a == b || (a != nullptr && b != nullptr && std::wcscmp(a, b) == 0);
}

bool same_text(const char *a, const char *b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool operator==(const lzma_option &a, const lzma_option &b) {
  return std::tie(a.algorithm, a.dictionary_size, a.fast_bytes, a.literal_context_bits,
                  a.literal_pos_bits, a.pos_state_bits, a.depth) ==
             std::tie(b.algorithm, b.dictionary_size, b.fast_bytes, b.literal_context_bits,
                      b.literal_pos_bits, b.pos_state_bits, b.depth) &&
         same_text(a.match_finder, b.match_finder);
}

} // namespace

// A member added to program_settings must be added here as well, or two states differing only in
// it compare equal.
bool operator==(const program_settings &a, const program_settings &b) {
  return std::tie(a.program_mode, a.compression_mode, a.suffix, a.stdinput, a.stdoutput, a.keep,
                  a.force, a.verbosity, a.threads, a.encoder_engine, a.memory_limit,
                  a.recursive, a.verification) ==
             std::tie(b.program_mode, b.compression_mode, b.suffix, b.stdinput, b.stdoutput,
                      b.keep, b.force, b.verbosity, b.threads, b.encoder_engine, b.memory_limit,
                      b.recursive, b.verification) &&
         a.advanced_options == b.advanced_options &&
         same_text(a.invocation_name, b.invocation_name);
}

} // namespace lzma
