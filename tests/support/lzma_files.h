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

} // namespace testing_support
