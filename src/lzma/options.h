// The command line: options into settings, operands into the list of names, and
// the three texts a user can ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzma {

// Sets the program-wide settings from the invocation name and the options, and
// appends the operands other than "-" to names. Throws ArgumentException for a
// bad command line (after getopt_long or this function printed why); a bad
// --format value ends the process with status 1.
void parse_options(int argc, char **argv, std::vector<std::string> &names);

// The whole decimal number in text, within [min, max]. Throws
// ArgumentException("Invalid integer option") otherwise.
int16_t str2int(const char *text, const int &min, const int &max);

void print_help(const char *name);
void print_license();
void print_version();

} // namespace lzma
