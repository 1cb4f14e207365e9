// The --encoder option: KEY=VALUE settings of the encoder, written into the
// overrides in the order given.
#pragma once

#include <string>

namespace lzma {

// Applies each comma-separated KEY=VALUE item of text to advanced_options, in
// order. Keys: lc, lp, pb (0-4), dict (4 KiB to 1536 MiB, see parse_size), mf
// (a name of codec/finder_names.h, as written), mode (fast, normal), nice
// (2-273), depth (0-1000), engine (library, own: into settings.encoder_engine).
// On an unknown key, a bad value or an empty item, prints
// "ARGV0: --encoder: invalid setting 'ITEM'" and throws ArgumentException.
void apply_encoder_settings(const std::string &text);

// Once the whole command line is read: the literal settings that will be used
// (overrides, else the presets' lc 3 and lp 0) must have lc + lp of at most 4,
// which is all the codec writes. Otherwise prints
// "ARGV0: --encoder: lc + lp must not be above 4" and throws ArgumentException.
void check_encoder_settings();

} // namespace lzma
