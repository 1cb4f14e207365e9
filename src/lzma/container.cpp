#include "lzma/container.h"

#include "codec/counting_streams.h"
#include "lzma/exceptions.h"

#include <cstdio>
#include <cstring>

namespace lzma {

const lzma_option option_mapping[10] = {
    {0, 0, 0, nullptr, 0, 0, 0, 0},
    {0, 1u << 16, 64, L"hc3", 3, 0, 2, 0},
    {0, 1u << 20, 64, L"hc4", 3, 0, 2, 0},
    {1, 1u << 19, 64, L"bt4", 3, 0, 2, 0},
    {2, 1u << 20, 64, L"bt4", 3, 0, 2, 0},
    {2, 1u << 21, 128, L"bt4", 3, 0, 2, 0},
    {2, 1u << 22, 128, L"bt4", 3, 0, 2, 0},
    {2, 1u << 23, 128, L"bt4", 3, 0, 2, 0},
    {2, 1u << 24, 255, L"bt4", 3, 0, 2, 0},
    {2, 1u << 25, 255, L"bt4", 3, 0, 2, 0},
};

namespace {

int16_t effective(int16_t override_value, int16_t preset_value) {
  return override_value >= 0 ? override_value : preset_value;
}

PROPVARIANT number(uint32_t value) {
  PROPVARIANT p;
  p.vt = VT_UI4;
  p.ulVal = value;
  return p;
}

bool read_exactly(ISequentialInStream *in, uint8_t *data, uint32_t size) {
  uint32_t got = 0;
  return in->Read(data, size, &got) == S_OK && got == size;
}

} // namespace

uint32_t rounded_dictionary_size(uint32_t size) {
  // The sizes kept are 2^n and 2^n + 2^(n-1), the ones decoders expect in a
  // header; the largest the encoder takes, 3 * 2^29, is one of them.
  for (int n = 0; n <= 31; ++n) {
    const uint64_t power = uint64_t{1} << n;
    if (size <= power)
      return static_cast<uint32_t>(power);
    if (n > 0 && size <= power + power / 2)
      return static_cast<uint32_t>(power + power / 2);
  }
  return size;
}

lzma_option effective_options(const lzma_option &preset) {
  const lzma_option &o = advanced_options;
  lzma_option e = preset;
  e.algorithm = effective(o.algorithm, preset.algorithm);
  if (o.dictionary_size != 0)
    e.dictionary_size = o.dictionary_size;
  e.fast_bytes = effective(o.fast_bytes, preset.fast_bytes);
  if (o.match_finder != nullptr)
    e.match_finder = o.match_finder;
  e.literal_context_bits = effective(o.literal_context_bits, preset.literal_context_bits);
  e.literal_pos_bits = effective(o.literal_pos_bits, preset.literal_pos_bits);
  e.pos_state_bits = effective(o.pos_state_bits, preset.pos_state_bits);
  e.depth = effective(o.depth, preset.depth);
  return e;
}

void set_encoder_properties(NCompress::NLZMA::CEncoder *encoder, const lzma_option &preset,
                            bool end_marker) {
  const lzma_option e = effective_options(preset);
  const PROPID ids[9] = {
      NCoderPropID::kDictionarySize, NCoderPropID::kPosStateBits,
      NCoderPropID::kLitContextBits, NCoderPropID::kLitPosBits,
      NCoderPropID::kAlgorithm,      NCoderPropID::kNumFastBytes,
      NCoderPropID::kMatchFinder,    NCoderPropID::kMatchFinderDepth,
      NCoderPropID::kEndMarker,
  };
  PROPVARIANT values[9];
  values[0] = number(rounded_dictionary_size(e.dictionary_size));
  values[1] = number(e.pos_state_bits);
  values[2] = number(e.literal_context_bits);
  values[3] = number(e.literal_pos_bits);
  values[4] = number(e.algorithm);
  values[5] = number(e.fast_bytes);
  values[6].vt = VT_BSTR;
  values[6].bstrVal = e.match_finder;
  values[7] = number(e.depth);
  values[8].vt = VT_BOOL;
  values[8].boolVal = end_marker ? VARIANT_TRUE : VARIANT_FALSE;
  if (encoder->SetCoderProperties(ids, values, 9) != S_OK)
    throw Exception("SetCoderProperties() error");
}

void encode(NCompress::NLZMA::CEncoder *encoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out, lzma_option preset, uint64_t size) {
  set_encoder_properties(encoder, preset, size == kUnknownSize);
  if (encoder->WriteCoderProperties(out) != S_OK)
    throw Exception("Write error while encoding");
  for (int i = 0; i < 8; ++i) {
    uint8_t byte = static_cast<uint8_t>(size >> (8 * i));
    if (out->Write(&byte, 1, nullptr) != S_OK)
      throw Exception("Write error while encoding");
  }

  // Counted, so that a file that changed size while it was compressed is
  // caught before its input is given up.
  CMyComPtr<CCountingInStream> counted(new CCountingInStream(in));
  if (size != kUnknownSize)
    encoder->SetInputSizeHint(size);
  HRESULT r = encoder->Code(counted, out, nullptr, nullptr, nullptr);
  if (r == E_OUTOFMEMORY)
    throw Exception("Cannot allocate memory");
  if (r != S_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r));
    throw Exception(std::string("Encoder error: ") + text);
  }
  if (size != kUnknownSize && counted->count() != size)
    throw Exception("Input file size changed while encoding");
}

void decode(NCompress::NLZMA::CDecoder *decoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out) {
  uint8_t properties[5];
  if (!read_exactly(in, properties, 5))
    throw Exception("Read error");
  static const uint8_t kNewFormatMagic[5] = {0xFF, 'L', 'Z', 'M', 'A'};
  if (std::memcmp(properties, kNewFormatMagic, 5) == 0)
    throw Exception("New .lzma format detected. Newer Morvex needed to decode.");
  if (decoder->SetDecoderProperties2(properties, 5) != S_OK)
    throw Exception("SetDecoderProperties() error");

  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t byte;
    if (!read_exactly(in, &byte, 1))
      throw Exception("Read error");
    size |= static_cast<uint64_t>(byte) << (8 * i);
  }
  if (decoder->Code(in, out, nullptr, &size, nullptr) != S_OK)
    throw Exception("Decoder error");
}

} // namespace lzma
