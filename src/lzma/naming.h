// Output names: the suffix of compressed files and the suffixes it replaces.
#pragma once

#include <string>

namespace lzma {

struct extension_pair {
  const char *from;
  const char *to;
};

// Known compressed suffixes and what each stands for, ending in a null row.
extern const extension_pair known_extensions[];

// True when text ends with ending, byte for byte; an empty ending always matches.
bool string_ends_with(std::string text, std::string ending);

// True when name ends with a known compressed suffix or with the current suffix.
bool extension_is_known(std::string name);

// The decompressed name of a name for which extension_is_known holds: the
// current suffix comes off first (and the table says what replaces it), else
// the first table suffix the name ends with.
std::string replace_extension(std::string name);

// The name of the output of a named input: the name with the suffix, or
// without its known extension when decompressing.
std::string output_name_for(const std::string &name);

// Whether the name of an input to a named output allows the work: a
// compressed name is not compressed again (without -f), nor an unknown one
// decompressed. Returns the line that says why not, with its newline; empty
// when it does.
std::string suffix_refusal(const std::string &name);

// The part of `name` after its last slash when it lies in the directory of
// `beside` (directory_of the two is the same); empty when it does not.
std::string base_beside(const std::string &name, const std::string &beside);

// The directory part of a name, up to and with its last slash; "." when it has none.
std::string directory_of(const std::string &name);

// The part of a name after its last slash; the whole name when it has none.
std::string base_of(const std::string &name);

} // namespace lzma
