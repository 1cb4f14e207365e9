#include "lzma/status.h"

#include "lzma/settings.h"

#include <cstdio>

namespace lzma {

std::string pretty_print_status(std::string input_name, std::string output_name,
                                std::string ratio, bool input_kept) {
  std::string line = input_name + ":\t ";
  line += ratio + " -- ";
  if (!input_kept)
    return line + "replaced with " + output_name;
  return line + (settings.program_mode == MODE_COMPRESS ? "encoded successfully" : "decoded successfully");
}

std::string ratio_text(uint64_t compressed_size, uint64_t uncompressed_size) {
  double saved = 0.0;
  if (uncompressed_size != 0)
    saved = (1.0 - static_cast<double>(compressed_size) / static_cast<double>(uncompressed_size)) *
            100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

} // namespace lzma
