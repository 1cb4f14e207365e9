// Result codes, property values and reference counting in the COM style that the
// coder objects and streams speak. This layer is the project's own; the numbering
// follows the classic values so that printed codes read as users expect.
#pragma once

#include <cstdint>

typedef int32_t HRESULT;
typedef uint32_t PROPID;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

enum VARENUM : uint16_t {
  VT_EMPTY = 0,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
};

typedef int16_t VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A tagged property value; only the member named by vt is meaningful.
struct PROPVARIANT {
  uint16_t vt = VT_EMPTY;
  union {
    uint32_t ulVal;
    const wchar_t *bstrVal;
    VARIANT_BOOL boolVal;
  };
  PROPVARIANT() : ulVal(0) {}
};

// Property identifiers understood by the LZMA encoder.
namespace NCoderPropID {
enum : PROPID {
  kDictionarySize = 0x400,
  kPosStateBits = 0x440,
  kLitContextBits = 0x441,
  kLitPosBits = 0x442,
  kNumFastBytes = 0x450,
  kMatchFinder = 0x451,
  kMatchFinderDepth = 0x452,
  kAlgorithm = 0x470,
  kEndMarker = 0x490,
};
}

// Base of every reference-counted object: it deletes itself when the last
// reference goes.
class IUnknown {
public:
  IUnknown() = default;
  IUnknown(const IUnknown &) = delete;
  IUnknown &operator=(const IUnknown &) = delete;

  uint32_t AddRef() { return ++references_; }
  uint32_t Release() {
    uint32_t left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  virtual ~IUnknown() = default;

private:
  uint32_t references_ = 0;
};

// Holder of one reference; assigning a new object takes a reference to it
// before the old one is dropped, so self-assignment is safe.
template <class T> class CMyComPtr {
public:
  CMyComPtr() = default;
  CMyComPtr(T *p) : p_(p) {
    if (p_)
      p_->AddRef();
  }
  CMyComPtr(const CMyComPtr &other) : CMyComPtr(other.p_) {}
  ~CMyComPtr() {
    if (p_)
      p_->Release();
  }
  CMyComPtr &operator=(T *p) {
    if (p)
      p->AddRef();
    if (p_)
      p_->Release();
    p_ = p;
    return *this;
  }
  CMyComPtr &operator=(const CMyComPtr &other) { return *this = other.p_; }

  void Release() { *this = nullptr; }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  operator T *() const { return p_; }

private:
  T *p_ = nullptr;
};
