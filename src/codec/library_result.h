// The library's stream state and the mapping of its return codes to results.
#pragma once

#include "codec/com.h"

#include <lzma.h>

// Owns one lzma_stream and ends it on every path out of a coder.
struct LibraryStream {
  lzma_stream strm = LZMA_STREAM_INIT;
  LibraryStream() = default;
  LibraryStream(const LibraryStream &) = delete;
  LibraryStream &operator=(const LibraryStream &) = delete;
  ~LibraryStream() { lzma_end(&strm); }
};

inline HRESULT library_result(lzma_ret ret) {
  switch (ret) {
  case LZMA_OK:
  case LZMA_STREAM_END:
    return S_OK;
  case LZMA_MEM_ERROR:
    return E_OUTOFMEMORY;
  case LZMA_OPTIONS_ERROR:
  case LZMA_PROG_ERROR:
    return E_INVALIDARG;
  case LZMA_DATA_ERROR:
  case LZMA_BUF_ERROR:
    return S_FALSE;
  default:
    return E_FAIL;
  }
}
