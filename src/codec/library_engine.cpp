#include "codec/library_engine.h"

#include "codec/library_result.h"

#include <cstring>
#include <new>

namespace NCompress {
namespace NLZMA {
namespace {

class LibraryEngine : public DecoderEngine {
public:
  explicit LibraryEngine(const lzma1_properties &properties) {
    std::memset(&options_, 0, sizeof options_);
    options_.lc = properties.lc;
    options_.lp = properties.lp;
    options_.pb = properties.pb;
    options_.dict_size = properties.dictionary_size;
  }

  // The known-size form ends exactly at the size (or at an end marker right
  // there) and fails on a stream that goes on or stops short; with all ones
  // it needs the end marker. Starting again with the same window size reuses
  // the window the library already has.
  HRESULT start(uint64_t size) override {
    options_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options_, size);
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    filters[0].options = &options_;
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    lzma_ret ret = lzma_raw_decoder(&stream_.strm, filters);
    if (ret == LZMA_OK)
      return S_OK;
    return ret == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_INVALIDARG;
  }

  engine_status decode(engine_buffers &buffers) override {
    lzma_stream &strm = stream_.strm;
    strm.next_in = buffers.next_in;
    strm.avail_in = buffers.avail_in;
    strm.next_out = buffers.next_out;
    strm.avail_out = buffers.avail_out;
    lzma_ret ret = lzma_code(&strm, LZMA_RUN);
    buffers.next_in = strm.next_in;
    buffers.avail_in = strm.avail_in;
    buffers.next_out = strm.next_out;
    buffers.avail_out = strm.avail_out;
    if (ret == LZMA_OK)
      return engine_status::running;
    if (ret == LZMA_STREAM_END)
      return engine_status::stream_end;
    // Data and buffer errors; a stream that cannot be decoded for any other
    // reason is no better.
    return engine_status::corrupt;
  }

private:
  lzma_options_lzma options_;
  LibraryStream stream_;
};

} // namespace

bool library_engine_supports(const lzma1_properties &properties) {
  return properties.lc + properties.lp <= LZMA_LCLP_MAX && properties.pb <= LZMA_PB_MAX;
}

uint64_t library_engine_memory(const lzma1_properties &properties) {
  if (!library_engine_supports(properties))
    return UINT64_MAX;
  lzma_options_lzma options;
  std::memset(&options, 0, sizeof options);
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  options.dict_size = properties.dictionary_size;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

std::unique_ptr<DecoderEngine> make_library_engine(const lzma1_properties &properties,
                                                   HRESULT *result) {
  std::unique_ptr<DecoderEngine> engine(new (std::nothrow) LibraryEngine(properties));
  if (!engine) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = engine->start(UINT64_MAX);
  if (*result != S_OK)
    return nullptr;
  return engine;
}

} // namespace NLZMA
} // namespace NCompress
