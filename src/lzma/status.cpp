/*
 * Turns the sizes recorded when an output was completed into its verbose line. named_output_line
 * puts the two sizes in the order ratio_text expects, and pretty_print_status adds the names and
 * the outcome.
 */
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
  return line + (settings.program_mode == MODE_COMPRESS ? "encoded successfully"
                                                        : "decoded successfully");
}

std::string named_output_line(const std::string &input_name, const named_output &output,
                              bool input_kept) {
  if (!output.input_at_end_known || !output.output_at_end_known)
    return "";
  uint64_t in_size = static_cast<uint64_t>(output.input_at_end.st_size);
  uint64_t out_size = static_cast<uint64_t>(output.output_at_end.st_size);
  // The compressed side is the output when compressing and the input otherwise, so 1000 bytes
  // packed into 250 show 75.0% in both directions.
  const std::string ratio = settings.program_mode == MODE_COMPRESS ? ratio_text(out_size, in_size)
                                                                  : ratio_text(in_size, out_size);
  return pretty_print_status(input_name, output.name, ratio, input_kept) + "\n";
}

std::string ratio_text(uint64_t compressed_size, uint64_t uncompressed_size) {
  double saved = 0.0;
  // Avoids dividing by zero; 1500 compressed bytes for 1000 give -50.0%.
  if (uncompressed_size != 0)
    saved = (1.0 - static_cast<double>(compressed_size) / static_cast<double>(uncompressed_size)) *
            100.0;
  // Even the largest 64-bit size against 1 byte needs fewer than 30 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

} // namespace lzma
