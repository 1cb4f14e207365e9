#include "lzma/container.h"

#include "codec/counting_streams.h"
#include "codec/encoder_taps.h"
#include "codec/stream_verifier.h"
#include "lzma/coder_count.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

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

void read_exactly(ISequentialInStream *in, uint8_t *data, uint32_t size) {
  if (read_up_to(in, data, size) != size)
    throw Exception("Read error");
}

// Names a coder's failure for its cause, which its result says: the side
// whose counting stream failed (codec/counting_streams.h), or else the coder
// itself.
void check_coded(HRESULT result, const char *write_error, const std::string &codec_error) {
  if (result == S_OK)
    return;
  if (result == E_WRITE_FAILED)
    throw Exception(write_error);
  if (result == E_READ_FAILED)
    throw Exception("Read error");
  if (result == E_OUTOFMEMORY)
    throw Exception("Cannot allocate memory");
  throw Exception(codec_error);
}

// Decodes the stream whose header (13 bytes) was read, into `writing`, and
// gives back to `source` the bytes read past its end.
void decode_stream(NCompress::NLZMA::CDecoder *decoder, const uint8_t *header,
                   CReplayInStream *source, CCountingOutStream *writing,
                   decode_summary &summary) {
  uint64_t size = little_endian_64(header + 5);
  HRESULT r = decoder->Code(source, writing, nullptr, &size, nullptr);
  check_coded(r, "Write error while decoding", "Decoder error");
  summary.streams += 1;
  summary.in_bytes += 13 + decoder->InputProcessed();
  summary.out_bytes += decoder->OutputProcessed();
  if (!source->Replay(decoder->UnconsumedData(), decoder->UnconsumedSize()))
    throw Exception("Cannot allocate memory");
}

} // namespace

uint32_t little_endian_32(const uint8_t *bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t little_endian_64(const uint8_t *bytes) {
  return static_cast<uint64_t>(little_endian_32(bytes)) |
         static_cast<uint64_t>(little_endian_32(bytes + 4)) << 32;
}

uint32_t read_up_to(ISequentialInStream *in, uint8_t *data, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    if (in->Read(data + done, size - done, &got) != S_OK)
      throw Exception("Read error");
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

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
  const lzma_option &o = settings.advanced_options;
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
  if (settings.encoder_engine != ENCODER_PROGRAMS)
    encoder->SetEngine(settings.encoder_engine == ENCODER_OWN
                           ? NCompress::NLZMA::encoding_engine::own
                           : NCompress::NLZMA::encoding_engine::library);
  encoder->SetThreads(encoder_threads);
}

void encode(NCompress::NLZMA::CEncoder *encoder, CMyComPtr<ISequentialInStream> in,
            CMyComPtr<ISequentialOutStream> out, lzma_option preset, uint64_t size,
            bool verify, pending_proof *later) {
  using NCompress::NLZMA::verdict;
  set_encoder_properties(encoder, preset, size == kUnknownSize);
  if (encoder->WriteCoderProperties(out) != S_OK)
    throw Exception("Write error while encoding");
  uint8_t size_field[8];
  for (int i = 0; i < 8; ++i)
    size_field[i] = static_cast<uint8_t>(size >> (8 * i));
  if (WriteFully(out, size_field, sizeof size_field) != S_OK)
    throw Exception("Write error while encoding");
  if (size != kUnknownSize)
    encoder->SetInputSizeHint(size);

  // The verifier sees the input as read and the stream as written; the
  // encoder reads from the one and writes to the other.
  std::unique_ptr<NCompress::NLZMA::CStreamVerifier> verifier;
  if (verify) {
    verifier = std::make_unique<NCompress::NLZMA::CStreamVerifier>();
    uint8_t properties[5];
    encoder->CodingProperties(properties);
    HRESULT started = verifier->Start(properties, size);
    if (started == E_OUTOFMEMORY)
      throw Exception("Cannot allocate memory");
    if (started != S_OK)
      throw Exception("Encoder error: " + std::to_string(started));
    in = verifier->Recording(in);
    out = verifier->Forwarding(out);
  }
  // Counted, so that a file that changed size while it was compressed is
  // caught before its input is given up.
  CMyComPtr<CCountingInStream> counted(new CCountingInStream(in));
  CMyComPtr<CCountingOutStream> writing(new CCountingOutStream(out));
  HRESULT r = encoder->Code(tap_encoder_input(counted), tap_encoder_output(writing), nullptr,
                            nullptr, nullptr);
  // With nothing left to say but the verdict, the verdict may wait: every
  // failure it could come before is ruled out.
  if (verify && later != nullptr && r == S_OK &&
      (size == kUnknownSize || counted->count() == size)) {
    later->verifier_ = std::move(verifier);
    return;
  }
  const verdict proof = verify ? verifier->Finish() : verdict::verified;
  // A mismatch stops the encoder (its reads fail): it comes first. A stream
  // that merely did not end as it should may be the work of a failure named
  // below, which then comes first.
  if (proof == verdict::mismatch)
    throw VerificationFailure();
  if (proof == verdict::out_of_memory)
    throw Exception("Cannot allocate memory");
  char code[64];
  std::snprintf(code, sizeof code, "%d", static_cast<int>(r));
  check_coded(r, "Write error while encoding", std::string("Encoder error: ") + code);
  if (size != kUnknownSize && counted->count() != size)
    throw Exception("Input file size changed while encoding");
  if (proof != verdict::verified)
    throw VerificationFailure();
}

void pending_proof::settle() {
  using NCompress::NLZMA::verdict;
  if (!verifier_)
    return;
  const std::unique_ptr<NCompress::NLZMA::CStreamVerifier> verifier = std::move(verifier_);
  const verdict proof = verifier->Finish();
  if (proof == verdict::out_of_memory)
    throw Exception("Cannot allocate memory");
  if (proof != verdict::verified)
    throw VerificationFailure();
}

bool plausible_header(const uint8_t *header) {
  if (header[0] >= 9 * 5 * 5)
    return false;
  const uint32_t dictionary = little_endian_32(header + 1);
  if (dictionary == 0)
    return false;
  // Some encoders round a large dictionary to whole MiB rather than to 2^n.
  if (dictionary % (1u << 20) == 0)
    return true;
  const uint32_t lowest = dictionary & (~dictionary + 1);
  const uint32_t rest = dictionary - lowest;
  return rest == 0 || rest == lowest << 1;
}

decode_summary decode(NCompress::NLZMA::CDecoder *decoder, CMyComPtr<ISequentialInStream> in,
                      CMyComPtr<ISequentialOutStream> out) {
  // The counting streams make a failure name its side; the replaying one
  // hands the decoder's read-ahead to the next header. The decoder only
  // borrows its streams, so the outer two are locals; the replaying stream
  // holds a reference to the one under it, which therefore is not.
  CReplayInStream source(new CCountingInStream(in));
  CCountingOutStream writing(out);
  decode_summary summary;

  uint8_t header[13];
  read_exactly(&source, header, 5);
  static const uint8_t kNewFormatMagic[5] = {0xFF, 'L', 'Z', 'M', 'A'};
  if (std::memcmp(header, kNewFormatMagic, 5) == 0)
    throw Exception("New .lzma format detected. Newer vizi needed to decode.");
  if (decoder->SetDecoderProperties2(header, 5) != S_OK)
    throw Exception("SetDecoderProperties() error");
  read_exactly(&source, header + 5, 8);
  decode_stream(decoder, header, &source, &writing, summary);

  while (read_up_to(&source, header, 13) == 13 && plausible_header(header)) {
    if (decoder->SetDecoderProperties2(header, 5) != S_OK)
      throw Exception("SetDecoderProperties() error");
    decode_stream(decoder, header, &source, &writing, summary);
  }
  return summary;
}

} // namespace lzma
