/*
 * Collects encoder settings from a property array and compresses an input with them, either on the
 * own engine or through liblzma. The settings stay in the object, and each query or Code call
 * derives what it needs from them afresh, so the properties, the size hint and the engine must be
 * set before the header is written, memory is asked for or Code runs. Two window sizes run through
 * it: the header carries the configured one, while both engines, the memory figure and the choice
 * of engine go by the one cut down to the size hint.
 */
#include "codec/lzma_encoder.h"

#include "codec/buffer_sizes.h"
#include "codec/finder_names.h"
#include "codec/library_result.h"
#include "codec/lzma1_encoder.h"

#include <cstring>
#include <memory>
#include <new>

namespace NCompress {
namespace NLZMA {
namespace {

// Match finder names, compared after folding ASCII upper case to lower case.
bool parse_match_finder(const wchar_t *name, lzma_match_finder *finder) {
  const match_finder_name *known = find_match_finder(name);
  // An unknown name leaves *finder untouched, so the encoder keeps the finder it had.
  if (!known)
    return false;
  *finder = known->finder;
  return true;
}

// The properties byte (lc, lp, pb) and the window, as a header has them.
void put_properties(uint8_t (&properties)[5], uint32_t lc, uint32_t lp, uint32_t pb,
                    uint32_t window) {
  // With lc 3, lp 0 and pb 2 this gives (2 * 5 + 0) * 9 + 3 = 93. The largest values accepted, 8,
  // 4 and 4, give 224, so the cast loses nothing.
  properties[0] = static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
  // Lowest byte first: a window of 1 << 22 becomes 00 00 40 00.
  for (int i = 0; i < 4; ++i)
    properties[1 + i] = static_cast<uint8_t>(window >> (8 * i));
}

bool in_range(const PROPVARIANT &value, uint32_t lowest, uint32_t highest) {
  // The type is tested first because ulVal holds the value only under VT_UI4.
  return value.vt == VT_UI4 && value.ulVal >= lowest && value.ulVal <= highest;
}

} // namespace

HRESULT CEncoder::SetCoderProperties(const PROPID *ids, const PROPVARIANT *values,
                                     uint32_t count) {
  // Nothing is rolled back on a refusal: values earlier in the array stay in force. lc and lp are
  // each checked alone, so a sum above 4 passes here, and it is liblzma that refuses it.
  for (uint32_t i = 0; i < count; ++i) {
    const PROPVARIANT &value = values[i];
    switch (ids[i]) {
    case NCoderPropID::kDictionarySize:
      if (!in_range(value, 1, kLargestDictionary))
        return E_INVALIDARG;
      dictionary_size_ = value.ulVal;
      break;
    case NCoderPropID::kPosStateBits:
      if (!in_range(value, 0, 4))
        return E_INVALIDARG;
      pb_ = value.ulVal;
      break;
    case NCoderPropID::kLitContextBits:
      if (!in_range(value, 0, 8))
        return E_INVALIDARG;
      lc_ = value.ulVal;
      break;
    case NCoderPropID::kLitPosBits:
      if (!in_range(value, 0, 4))
        return E_INVALIDARG;
      lp_ = value.ulVal;
      break;
    case NCoderPropID::kNumFastBytes:
      if (!in_range(value, 2, 273))
        return E_INVALIDARG;
      fast_bytes_ = value.ulVal;
      break;
    case NCoderPropID::kMatchFinder:
      if (value.vt != VT_BSTR || !parse_match_finder(value.bstrVal, &match_finder_))
        return E_INVALIDARG;
      break;
    case NCoderPropID::kMatchFinderDepth:
      if (value.vt != VT_UI4)
        return E_INVALIDARG;
      depth_ = value.ulVal;
      break;
    case NCoderPropID::kAlgorithm:
      if (value.vt != VT_UI4)
        return E_INVALIDARG;
      // The library has two modes; "maximum" (2 and above) is its normal mode.
      mode_ = value.ulVal == 0 ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
      break;
    case NCoderPropID::kEndMarker:
      if (value.vt != VT_BOOL)
        return E_INVALIDARG;
      // VARIANT_TRUE is -1; any other value, 1 included, turns the marker off.
      end_marker_ = value.boolVal == VARIANT_TRUE;
      break;
    default:
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

uint32_t CEncoder::window_size() const {
  return dictionary_size_ < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary_size_;
}

// A window larger than the input finds no more matches; a small one is much
// cheaper to set up. The stream stays decodable with the header's dictionary.
uint32_t CEncoder::coding_window() const {
  uint32_t window = window_size();
  // With a 4 MiB dictionary, a hint of 100000 gives a window of 100000 and a hint of 10 gives the
  // library's minimum. Without a hint size_hint_ is all ones, so the window stays whole. The cast
  // is exact, as the hint is below a 32-bit window here.
  if (size_hint_ < window)
    window = size_hint_ < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                                             : static_cast<uint32_t>(size_hint_);
  return window;
}

HRESULT CEncoder::WriteCoderProperties(ISequentialOutStream *out) {
  uint8_t header[5];
  put_properties(header, lc_, lp_, pb_, window_size());
  return WriteFully(out, header, sizeof header);
}

void CEncoder::CodingProperties(uint8_t (&properties)[5]) const {
  put_properties(properties, lc_, lp_, pb_, coding_window());
}

void CEncoder::library_filters(lzma_options_lzma &options, lzma_filter (&filters)[2]) const {
  // Zeroing also leaves the preset dictionary pointer null, so the stream starts without one.
  std::memset(&options, 0, sizeof options);
  options.dict_size = coding_window();
  options.lc = lc_;
  options.lp = lp_;
  options.pb = pb_;
  options.mode = mode_;
  options.nice_len = fast_bytes_;
  options.mf = match_finder_;
  options.depth = depth_;
  filters[0].options = &options;
  // This id ends the filter chain for liblzma.
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  // liblzma's plain LZMA1 encoder always writes an end marker; the extended filter with no flags
  // set leaves it out.
  if (end_marker_) {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else {
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options.ext_flags = 0;
  }
}

encoding_engine CEncoder::Engine() const {
  const bool hash_chain = match_finder_ == LZMA_MF_HC3 || match_finder_ == LZMA_MF_HC4;
  const encoding_engine chosen = engine_ ? *engine_ : program_encoding_engine(mode_ == LZMA_MODE_FAST, hash_chain);
  // The limit applies to the window after the hint: a 128 MiB dictionary with a 1 MiB hint can
  // still use the own engine, but without the hint goes to the library.
  if (chosen == encoding_engine::own && coding_window() <= kOwnLargestWindow)
    return encoding_engine::own;
  return encoding_engine::library;
}

lzma1::encoder_settings CEncoder::OwnSettings() const {
  lzma1::encoder_settings settings;
  settings.model.lc = lc_;
  settings.model.lp = lp_;
  settings.model.pb = pb_;
  settings.window = coding_window();
  switch (match_finder_) {
  case LZMA_MF_HC3: settings.finder = lzma1::match_finder_kind::hc3; break;
  case LZMA_MF_HC4: settings.finder = lzma1::match_finder_kind::hc4; break;
  case LZMA_MF_BT2: settings.finder = lzma1::match_finder_kind::bt2; break;
  case LZMA_MF_BT3: settings.finder = lzma1::match_finder_kind::bt3; break;
  default: settings.finder = lzma1::match_finder_kind::bt4; break;
  }
  settings.fast = mode_ == LZMA_MODE_FAST;
  settings.nice = fast_bytes_;
  settings.depth = depth_;
  settings.end_marker = end_marker_;
  settings.input_size = size_hint_;
  return settings;
}

uint64_t CEncoder::MemoryUsage() const {
  if (Engine() == encoding_engine::own) {
    lzma1::encoder_settings settings = OwnSettings();
    // What the own engine reads ahead of what it has written: the verifier
    // keeps that input too until its decoder has passed it.
    return lzma1::encoder_memory(settings, threads_) +
           lzma1::encoder_read_ahead(settings, threads_);
  }
  lzma_options_lzma options;
  lzma_filter filters[2];
  library_filters(options, filters);
  uint64_t library = lzma_raw_encoder_memusage(filters);
  // Passed on before the addition, which would wrap around to a small, plausible figure.
  if (library == UINT64_MAX)
    return UINT64_MAX;
  return library + kCoderInBufferSize + kCoderOutBufferSize;
}

HRESULT CEncoder::Code(ISequentialInStream *in, ISequentialOutStream *out, const uint64_t *,
                       const uint64_t *, void *) {
  if (Engine() == encoding_engine::own)
    return lzma1::encode_stream(OwnSettings(), threads_, in, out);
  return CodeWithLibrary(in, out);
}

// Runs liblzma over two fixed buffers: input is read only when the last piece is used up, and
// output leaves when its buffer is full, before the next Read and at the end of the stream.
HRESULT CEncoder::CodeWithLibrary(ISequentialInStream *in, ISequentialOutStream *out) {
  lzma_options_lzma options;
  lzma_filter filters[2];
  library_filters(options, filters);

  std::unique_ptr<uint8_t[]> in_buffer(new (std::nothrow) uint8_t[kCoderInBufferSize]);
  std::unique_ptr<uint8_t[]> out_buffer(new (std::nothrow) uint8_t[kCoderOutBufferSize]);
  if (!in_buffer || !out_buffer)
    return E_OUTOFMEMORY;

  LibraryStream stream;
  lzma_ret ret = lzma_raw_encoder(&stream.strm, filters);
  if (ret != LZMA_OK)
    return library_result(ret);

  lzma_stream &strm = stream.strm;
  strm.next_out = out_buffer.get();
  strm.avail_out = kCoderOutBufferSize;
  // Writes out what the output buffer holds and gives it back whole.
  auto write_out = [&] {
    HRESULT result = WriteFully(out, out_buffer.get(), kCoderOutBufferSize - strm.avail_out);
    strm.next_out = out_buffer.get();
    strm.avail_out = kCoderOutBufferSize;
    return result;
  };
  bool input_ended = false;
  for (;;) {
    if (strm.avail_in == 0 && !input_ended) {
      // What the last Read became goes out first: a reader of the output
      // (the verifier) then never waits for bytes that the encoder holds back
      // while it reads on, and what it must keep of the input stays small.
      if (strm.avail_out < kCoderOutBufferSize) {
        HRESULT result = write_out();
        if (result != S_OK)
          return result;
      }
      uint32_t got = 0;
      HRESULT result = in->Read(in_buffer.get(), kCoderInBufferSize, &got);
      if (result != S_OK)
        return result;
      // An empty Read is the end of input. The flag never goes back, as liblzma wants LZMA_FINISH
      // repeated, with no new input, until it reports the end. An empty input finishes on the
      // first call and still yields a valid stream.
      if (got == 0)
        input_ended = true;
      strm.next_in = in_buffer.get();
      strm.avail_in = got;
    }
    ret = lzma_code(&strm, input_ended ? LZMA_FINISH : LZMA_RUN);
    if (strm.avail_out == 0 || ret == LZMA_STREAM_END) {
      HRESULT result = write_out();
      if (result != S_OK)
        return result;
    }
    // Tested ahead of the error check because LZMA_STREAM_END is not LZMA_OK either; the last
    // bytes have been written out by now.
    if (ret == LZMA_STREAM_END)
      return S_OK;
    if (ret != LZMA_OK)
      return library_result(ret);
  }
}

} // namespace NLZMA
} // namespace NCompress
