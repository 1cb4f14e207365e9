/*
 * Decides from a name's suffix whether an input may be worked on and what its output is called,
 * and splits names at the last slash. It works on text alone, with the mode and current suffix
 * taken from settings. When decompressing, suffix_refusal has to be asked before output_name_for,
 * which hands back a name of unknown suffix unchanged, the input's own name.
 */
#include "lzma/naming.h"

#include "lzma/settings.h"

namespace lzma {

const extension_pair known_extensions[] = {
    {".lzma", ""},
    {".tlz", ".tar"},
    {nullptr, nullptr},
};

bool string_ends_with(std::string text, std::string ending) {
  return ending.size() <= text.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool extension_is_known(std::string name) {
  for (const extension_pair *row = known_extensions; row->from; ++row)
    if (string_ends_with(name, row->from))
      return true;
  return string_ends_with(name, settings.suffix);
}

std::string replace_extension(std::string name) {
  std::string current = settings.suffix;
  if (string_ends_with(name, current)) {
    std::string result = name.substr(0, name.size() - current.size());
    // With .tlz as the current suffix, a.tlz becomes a.tar; a suffix outside the table is just cut
    // off.
    for (const extension_pair *row = known_extensions; row->from; ++row)
      if (current == row->from)
        return result + row->to;
    return result;
  }
  for (const extension_pair *row = known_extensions; row->from; ++row) {
    std::string from = row->from;
    if (string_ends_with(name, from))
      return name.substr(0, name.size() - from.size()) + row->to;
  }
  return name;
}

std::string output_name_for(const std::string &name) {
  if (settings.program_mode == MODE_DECOMPRESS)
    return replace_extension(name);
  return name + settings.suffix;
}

std::string suffix_refusal(const std::string &name) {
  if (settings.program_mode == MODE_COMPRESS && !settings.force &&
      string_ends_with(name, settings.suffix))
    return name + " already has " + settings.suffix + " suffix -- unchanged\n";
  if (settings.program_mode == MODE_DECOMPRESS && !extension_is_known(name))
    return name + ":  unknown suffix -- unchanged\n";
  return "";
}

std::string directory_of(const std::string &name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash + 1);
}

// Without a slash, npos + 1 wraps to 0 and the whole name is kept.
std::string base_of(const std::string &name) { return name.substr(name.rfind('/') + 1); }

// Directories are compared as text, so ./a and a count as apart ("./" against ".") and give an
// empty result.
std::string base_beside(const std::string &name, const std::string &beside) {
  return directory_of(name) == directory_of(beside) ? base_of(name) : "";
}

} // namespace lzma
