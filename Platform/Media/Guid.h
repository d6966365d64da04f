// GUID with the platform's layout and registry text form ({XXXXXXXX-XXXX-...}).
#pragma once

#include <cstring>
#include <string>

#include "Platform/Media/MfTypes.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// GUID of the FOURCC / wave-format family {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCcGuid(uint32_t data1) {
    return GUID{data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Registry form: 38 characters, braces, upper-case hexadecimal, groups 8-4-4-4-12.
std::string GuidToString(const GUID& guid);
// Parses the registry form (braces optional); false on malformed text.
bool GuidFromString(const std::string& text, GUID* guid);

// Memory the platform hands to callers is allocated and freed with these.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

// Allocates the registry text as wide text with CoTaskMemAlloc.
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
