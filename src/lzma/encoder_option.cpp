/*
 * Turns the text of --encoder into overrides in the global settings, which effective_options later
 * lays over the chosen preset. Each item is split at its equals sign, and its key picks the reader
 * that checks the value and stores it. A reader that returns false leaves its setting untouched,
 * and the caller then ends in refuse. The check across settings runs separately, after the level
 * is known, because it needs the preset's values too.
 */
#include "lzma/encoder_option.h"

#include "codec/finder_names.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/messages.h"
#include "lzma/settings.h"
#include "lzma/size_argument.h"

#include <cstdint>
#include <iostream>

namespace lzma {
namespace {

[[noreturn]] void refuse(const std::string &complaint) {
  complain_for_run(std::string("--encoder: ") + complaint);
  // The exception carries no text because the complaint has just been printed.
  throw ArgumentException("");
}

// A whole decimal number of digits only within [lowest, highest].
bool read_number(const std::string &text, uint64_t lowest, uint64_t highest, int16_t &value) {
  uint64_t number = 0;
  if (!parse_number(text, lowest, highest, number))
    return false;
  // The narrowing loses nothing while callers keep highest within int16_t; the largest passed here
  // is 1000.
  value = static_cast<int16_t>(number);
  return true;
}

bool read_dictionary(const std::string &text, uint32_t &size) {
  uint64_t bytes = 0;
  // The range is checked on 64 bits, before the narrowing. The lower bound also keeps out 0, which
  // effective_options takes as no override.
  if (!parse_size(text, bytes) || bytes < (uint64_t{4} << 10) ||
      bytes > NCompress::NLZMA::kLargestDictionary)
    return false;
  size = static_cast<uint32_t>(bytes);
  return true;
}

// One of the encoder's names as written (lower case); finder then points at
// the name's static text.
bool read_match_finder(const std::string &text, const wchar_t *&finder) {
  const std::wstring wide(text.begin(), text.end());
  const NCompress::NLZMA::match_finder_name *known =
      NCompress::NLZMA::find_match_finder(wide.c_str(), true);
  if (!known)
    return false;
  // Points at the table's name, not at wide, which is gone on return while the setting lives on.
  finder = known->name;
  return true;
}

bool read_mode(const std::string &text, int16_t &algorithm) {
  if (text == "fast")
    algorithm = 0;
  else if (text == "normal")
    algorithm = 1;
  else
    return false;
  return true;
}

bool read_engine(const std::string &text, int &engine) {
  if (text == "library")
    engine = ENCODER_LIBRARY;
  else if (text == "own")
    engine = ENCODER_OWN;
  else
    return false;
  return true;
}

// Writes one KEY=VALUE item into the overrides; false when it is not one.
bool apply_item(const std::string &item) {
  const std::size_t equals = item.find('=');
  if (equals == std::string::npos)
    return false;
  const std::string key = item.substr(0, equals);
  const std::string value = item.substr(equals + 1);
  // Written at once, so a repeated key keeps its last value: "lc=1,lc=2" leaves 2.
  lzma_option &o = settings.advanced_options;
  if (key == "lc")
    return read_number(value, 0, 4, o.literal_context_bits);
  if (key == "lp")
    return read_number(value, 0, 4, o.literal_pos_bits);
  if (key == "pb")
    return read_number(value, 0, 4, o.pos_state_bits);
  if (key == "dict")
    return read_dictionary(value, o.dictionary_size);
  if (key == "mf")
    return read_match_finder(value, o.match_finder);
  if (key == "mode")
    return read_mode(value, o.algorithm);
  if (key == "nice")
    return read_number(value, 2, 273, o.fast_bytes);
  if (key == "depth")
    return read_number(value, 0, 1000, o.depth);
  if (key == "engine")
    return read_engine(value, settings.encoder_engine);
  return false;
}

} // namespace

void apply_encoder_settings(const std::string &text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "lc=3,pb=2" the comma is at 4, so the items start at 0 and 5. A trailing comma leaves an
    // empty last item, which is refused.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!apply_item(item))
      refuse("invalid setting '" + item + "'");
    if (comma == std::string::npos)
      return;
    start = comma + 1;
  }
}

void check_encoder_settings() {
  const lzma_option e = effective_options(option_mapping[settings.compression_mode]);
  // Each value may be in range and the sum still too large: lp=2 alone meets the preset's lc of 3
  // and makes 5.
  if (e.literal_context_bits + e.literal_pos_bits > 4)
    refuse("lc + lp must not be above 4");
}

} // namespace lzma
