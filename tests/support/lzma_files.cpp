#include "support/lzma_files.h"

#include <cstdio>

namespace testing_support {

std::string size_field(uint64_t size) {
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>(size >> (8 * i));
  return bytes;
}

std::string with_size(std::string file, uint64_t size) {
  return file.replace(5, 8, size_field(size));
}

std::string with_dictionary(std::string file, uint32_t dictionary, size_t offset) {
  for (int i = 0; i < 4; ++i)
    file[offset + 1 + i] = static_cast<char>(dictionary >> (8 * i));
  return file;
}

uint64_t stored_size_at(const std::string &file, size_t offset) {
  uint64_t size = 0;
  // The cast to uint8_t keeps bytes from 0x80 up from sign-extending.
  for (int i = 0; i < 8; ++i)
    size |= static_cast<uint64_t>(static_cast<uint8_t>(file[offset + 5 + i])) << (8 * i);
  return size;
}

std::string ratio_column(uint64_t compressed, uint64_t uncompressed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 - 100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
  const std::string cell = text;
  return std::string(cell.size() < 8 ? 8 - cell.size() : 1, ' ') + cell;
}

std::string bytes_after(uint64_t file_bytes, uint64_t stream_bytes) {
  return "  (" + std::to_string(file_bytes - stream_bytes) + " bytes after the last stream)";
}

} // namespace testing_support
