// Building and taking apart .lzma files in tests: the size and dictionary
// fields of a header.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The eight bytes of a stored size, least significant first.
std::string size_field(uint64_t size);

// The file with the size field of its (first) header replaced.
std::string with_size(std::string file, uint64_t size);

// The file with the dictionary field of the header at `offset` replaced. The
// decoder takes any dictionary size, so the stream still decodes.
std::string with_dictionary(std::string file, uint32_t dictionary, size_t offset = 0);

// The size field of the header at `offset`.
uint64_t stored_size_at(const std::string &file, size_t offset = 0);

// The ratio cell of -l in its column of eight: the space that `compressed`
// bytes save on `uncompressed` ones, to a tenth of a percent. A cell that
// fills the column keeps one blank before it.
std::string ratio_column(uint64_t compressed, uint64_t uncompressed);

// What -lv writes after the name of a file whose streams take stream_bytes of
// its file_bytes (more than one).
std::string bytes_after(uint64_t file_bytes, uint64_t stream_bytes);

} // namespace testing_support
