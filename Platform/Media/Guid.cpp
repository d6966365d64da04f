/*
 * Converts GUIDs to and from their registry text and provides the allocator for memory handed to
 * callers. GuidToString does the formatting that StringFromIID widens, while GuidFromString checks
 * the layout first and then reads each group with ParseHex.
 */
#include "Platform/Media/Guid.h"

#include <cstdio>
#include <cstdlib>

std::string GuidToString(const GUID& guid) {
    // 38 characters plus the terminator.
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

namespace {
// Accepts either letter case and writes value only on success. Each digit shifts the result by
// four bits, so 1A becomes 1, then 26. More than 16 digits would overflow; the callers use at most
// 12.
bool ParseHex(const std::string& text, size_t pos, size_t digits, uint64_t* value) {
    if (pos + digits > text.size()) return false;
    uint64_t result = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return false;
        result = (result << 4) | static_cast<uint64_t>(nibble);
    }
    *value = result;
    return true;
}
}  // namespace

bool GuidFromString(const std::string& input, GUID* guid) {
    std::string text = input;
    // Braces are removed only as a pair; with just one, the length is 37 and the next check
    // rejects the text.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    uint64_t d1, d2, d3, d4a, d4b;
    // All groups are parsed before the first write, so guid is unchanged when false is returned.
    if (!ParseHex(text, 0, 8, &d1) || !ParseHex(text, 9, 4, &d2) || !ParseHex(text, 14, 4, &d3) ||
        !ParseHex(text, 19, 4, &d4a) || !ParseHex(text, 24, 12, &d4b))
        return false;
    guid->Data1 = static_cast<uint32_t>(d1);
    guid->Data2 = static_cast<uint16_t>(d2);
    guid->Data3 = static_cast<uint16_t>(d3);
    guid->Data4[0] = static_cast<uint8_t>(d4a >> 8);
    guid->Data4[1] = static_cast<uint8_t>(d4a);
    // Takes the 12-digit group from its most significant byte down: for 00AA00389B71, i = 1 shifts
    // by 32 and stores AA in Data4[3].
    for (int i = 0; i < 6; ++i) guid->Data4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
    return true;
}

// A size of zero still allocates a byte, so null always means failure.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    if (text == nullptr) return E_POINTER;
    const std::string narrow = GuidToString(iid);
    auto* wide = static_cast<wchar_t*>(CoTaskMemAlloc((narrow.size() + 1) * sizeof(wchar_t)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    // The text is plain ASCII, so widening each character is exact.
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<wchar_t>(narrow[i]);
    wide[narrow.size()] = L'\0';
    *text = wide;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return StringFromIID(clsid, text); }
