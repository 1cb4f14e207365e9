// A small LZMA1 encoder for making test streams with any lc 0-8, lp 0-4 and
// pb 0-4, which vizi's own encoder (the system library) cannot write for
// lc + lp above 4. It parses greedily: at each position the longest of the four
// repeat distances or of a few recent plain matches, a one-byte repeat, or a
// literal. Slow and simple; its streams are checked against the library's
// decoder where that can read them. Its range coder is the codec's
// (range_encoder.h); its parse and its model are its own.
#pragma once

#include "codec/decoder_engine.h"
#include "codec/range_decoder.h"

#include <cstdint>
#include <string>

namespace testing_support {

// How a stream tells where it ends.
enum class StreamEnd {
  stored_size,            // the header has the size, the stream has no end marker
  end_marker,             // the header has all ones, the stream ends with its marker
  stored_size_and_marker, // both: the marker right after the last byte
};

// The raw stream of `data`; distances stay below the dictionary size.
std::string encode_test_stream(const std::string &data,
                               const NCompress::NLZMA::lzma1_properties &properties, StreamEnd end);

// A whole .lzma file: the 13-byte header and the raw stream.
std::string make_test_file(const std::string &data,
                           const NCompress::NLZMA::lzma1_properties &properties, StreamEnd end);

// Properties to encode with.
NCompress::NLZMA::lzma1_properties stream_properties(unsigned lc, unsigned lp, unsigned pb,
                                                     uint32_t dictionary = 1u << 16);

// The header's properties byte for lc, lp and pb.
uint8_t properties_byte(const NCompress::NLZMA::lzma1_properties &properties);

} // namespace testing_support
