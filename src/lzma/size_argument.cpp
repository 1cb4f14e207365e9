#include "lzma/size_argument.h"

#include <cstddef>
#include <limits>

namespace lzma {
namespace {

// The multiplier a suffix stands for; 0 for a text that is no suffix.
uint64_t suffix_multiplier(const std::string &suffix) {
  if (suffix.empty())
    return 1;
  if (suffix == "k" || suffix == "K" || suffix == "KiB")
    return uint64_t{1} << 10;
  if (suffix == "M" || suffix == "MiB")
    return uint64_t{1} << 20;
  if (suffix == "G" || suffix == "GiB")
    return uint64_t{1} << 30;
  return 0;
}

} // namespace

bool parse_size(const std::string &text, uint64_t &bytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  std::size_t digits = 0;
  uint64_t count = 0;
  // Digits are read by hand: strtoull would take blanks and a sign.
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    if (count > (kMax - digit) / 10)
      return false;
    count = count * 10 + digit;
  }
  if (digits == 0)
    return false;
  const uint64_t multiplier = suffix_multiplier(text.substr(digits));
  if (multiplier == 0 || count > kMax / multiplier)
    return false;
  bytes = count * multiplier;
  return true;
}

bool parse_number(const std::string &text, uint64_t lowest, uint64_t highest, uint64_t &number) {
  uint64_t read = 0;
  if (text.find_first_not_of("0123456789") != std::string::npos || !parse_size(text, read) ||
      read < lowest || read > highest)
    return false;
  number = read;
  return true;
}

} // namespace lzma
