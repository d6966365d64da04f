// Typed attribute value (the platform's PROPVARIANT), restricted to the item
// types attribute stores hold. Value semantics; an IUnknown value holds one
// reference.
#pragma once

#include <string>
#include <vector>

#include "Platform/Media/Unknown.h"

enum VARENUM : uint16_t {
    VT_EMPTY = 0,
    VT_R8 = 5,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
};

enum MF_ATTRIBUTE_TYPE : uint16_t {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

struct PROPVARIANT {
    uint16_t vt = VT_EMPTY;
    UINT32 ulVal = 0;
    UINT64 uhVal = 0;
    double dblVal = 0.0;
    GUID guidVal = GUID_NULL;
    std::wstring stringVal;
    std::vector<UINT8> blobVal;
    ComPtr<IUnknown> unknownVal;
};

inline void PropVariantInit(PROPVARIANT* value) { *value = PROPVARIANT{}; }
inline HRESULT PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) return E_POINTER;
    *value = PROPVARIANT{};
    return S_OK;
}
