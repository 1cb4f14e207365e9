// The match finders the encoder offers, under the names that --encoder=mf=,
// the presets and the encoder's kMatchFinder property use: the one list of
// them. The manual, the README and the bash completion name the same ones, in
// this order (EncoderOption.MatchFindersAsDocumented compares them).
#pragma once

#include <lzma.h>

#include <cstddef>

namespace NCompress {
namespace NLZMA {

struct match_finder_name {
  const wchar_t *name;  // lower case, as users write it
  lzma_match_finder finder;
};

inline constexpr match_finder_name kMatchFinderNames[] = {
    {L"hc3", LZMA_MF_HC3}, {L"hc4", LZMA_MF_HC4}, {L"bt2", LZMA_MF_BT2},
    {L"bt3", LZMA_MF_BT3}, {L"bt4", LZMA_MF_BT4},
};

// The entry whose name is `name` when ASCII upper-case letters of `name` count
// as lower case (the kMatchFinder property's rule); with `exact`, only the name
// as written. Null for none, and for a null name.
inline const match_finder_name *find_match_finder(const wchar_t *name, bool exact = false) {
  if (!name)
    return nullptr;
  for (const match_finder_name &entry : kMatchFinderNames) {
    size_t i = 0;
    for (; entry.name[i] != L'\0'; ++i) {
      wchar_t c = name[i];
      if (!exact && c >= L'A' && c <= L'Z')
        c = c - L'A' + L'a';
      if (c != entry.name[i])
        break;
    }
    if (entry.name[i] == L'\0' && name[i] == L'\0')
      return &entry;
  }
  return nullptr;
}

} // namespace NLZMA
} // namespace NCompress
