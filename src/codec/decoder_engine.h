// The engine under the decoder object: something that restores one raw LZMA1
// stream when it is handed input and output room, push-style, and says how far
// it got. The library's raw decoder is one engine; CDecoder::Code drives any of
// them with the same loop.
#pragma once

#include "codec/com.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace NCompress {
namespace NLZMA {

// What the five properties bytes of a header say.
struct lzma1_properties {
  uint32_t lc = 0;
  uint32_t lp = 0;
  uint32_t pb = 0;
  uint32_t dictionary_size = 0;
};

// The properties from the five bytes at `bytes`: pb * 45 + lp * 9 + lc, then
// the dictionary size, little-endian. False for a first byte of 225 or more.
inline bool read_lzma1_properties(const uint8_t *bytes, lzma1_properties *properties) {
  if (bytes[0] >= 9 * 5 * 5)
    return false;
  properties->lc = bytes[0] % 9;
  properties->lp = (bytes[0] / 9) % 5;
  properties->pb = bytes[0] / 45;
  properties->dictionary_size = static_cast<uint32_t>(bytes[1]) |
                                static_cast<uint32_t>(bytes[2]) << 8 |
                                static_cast<uint32_t>(bytes[3]) << 16 |
                                static_cast<uint32_t>(bytes[4]) << 24;
  return true;
}

// The input the engine may consume and the room it may fill; decode advances
// both past what it used.
struct engine_buffers {
  const uint8_t *next_in = nullptr;
  size_t avail_in = 0;
  uint8_t *next_out = nullptr;
  size_t avail_out = 0;
};

enum class engine_status {
  running,    // went as far as the buffers allowed; give more input or room
  stream_end, // the stream ended exactly where the input was left
  corrupt,    // the data cannot be a stream of this size
};

class DecoderEngine {
public:
  virtual ~DecoderEngine() = default;

  // Readies the engine for a new stream of exactly `size` bytes, which may be
  // closed by an end marker right at that point; all ones means the stream is
  // closed by its end marker alone. S_OK, or E_OUTOFMEMORY.
  virtual HRESULT start(uint64_t size) = 0;

  // Decodes from buffers.next_in into buffers.next_out as far as both allow.
  // Once it returned stream_end or corrupt, only start may follow.
  virtual engine_status decode(engine_buffers &buffers) = 0;
};

} // namespace NLZMA
} // namespace NCompress
