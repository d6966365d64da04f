// Media-type descriptions for the diagnostic log.
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/WideText.h"
#include "StreamCommon/MfUtils.h"

namespace MfUtils {

namespace {

// Counted in WCHARs including the terminator, so a string attribute of up to 199 characters is
// printed in full.
constexpr UINT32 kStringBufferLength = 200;

// A name known to GuidToName wins; otherwise the GUID is printed in its registry form, and a
// failed conversion gives an empty string.
std::string GuidText(const GUID& guid) {
    if (const char* name = GuidToName(guid)) return name;
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text))) return std::string();
    std::string result = WideText::ToUtf8(text);
    // StringFromCLSID allocates the text with the COM task allocator, so it is freed here, once
    // result holds its own UTF-8 copy.
    CoTaskMemFree(text);
    return result;
}

// Media Foundation packs pairs into one UINT64 with the first number in the upper 32 bits. A frame
// size of 8246337209400 unpacks to high 1920 and low 1080 and prints as "W:1920 H: 1080"; a rate
// of 30000 over 1001 prints as "30000/1001". Under another key the value prints as one decimal
// number.
std::string PackedText(const GUID& key, UINT64 value) {
    UINT32 high = 0, low = 0;
    Unpack2UINT32AsUINT64(value, &high, &low);
    if (key == MF_MT_FRAME_SIZE) return stringf("W:%u H: %u", high, low);
    if (key == MF_MT_FRAME_RATE) return stringf("%u/%u", high, low);
    if (key == MF_MT_PIXEL_ASPECT_RATIO) return stringf("%u:%u", high, low);
    return stringf("%llu", static_cast<unsigned long long>(value));
}

// The value's text, or false when reading it failed.
bool ValueText(IMFMediaType* type, const GUID& key, const PROPVARIANT& value, MF_ATTRIBUTE_TYPE itemType,
               std::string* out) {
    switch (itemType) {
        case MF_ATTRIBUTE_UINT32: *out = stringf("%u", value.ulVal); return true;
        case MF_ATTRIBUTE_UINT64: *out = PackedText(key, value.uhVal); return true;
        case MF_ATTRIBUTE_DOUBLE: *out = stringf("%f", value.dblVal); return true;
        case MF_ATTRIBUTE_GUID: *out = GuidText(value.guidVal); return true;
        case MF_ATTRIBUTE_STRING: {
            WCHAR buffer[kStringBufferLength];
            // The string is fetched again through the key instead of being taken from value; this
            // is the one case that can make the function return false.
            const HRESULT hr = type->GetString(key, buffer, kStringBufferLength, nullptr);
            if (hr == E_NOT_SUFFICIENT_BUFFER) {
                *out = "<Too Long>";
                return true;
            }
            if (FAILED(hr)) return false;
            *out = WideText::ToUtf8(buffer);
            return true;
        }
        case MF_ATTRIBUTE_BLOB: *out = "<BLOB>"; return true;
        case MF_ATTRIBUTE_IUNKNOWN: *out = "<UNK>"; return true;
        // An unlisted attribute type still counts as read, so the caller prints the key with
        // nothing after the '=' and goes on.
        default: out->clear(); return true;
    }
}

}  // namespace

// Builds "major: key=value, key=value, " and leaves the last separator in place. The result is
// empty when type is null or has no readable major type; a later failure returns the text gathered
// so far.
std::string MediaTypeToString(IMFMediaType* type) {
    if (type == nullptr) return std::string();
    GUID major{};
    if (FAILED(type->GetMajorType(&major))) return std::string();
    const char* majorName = GuidToName(major);
    std::string text = majorName ? std::string(majorName) + ": " : "Other: ";
    UINT32 count = 0;
    if (FAILED(type->GetCount(&count))) return text;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key{};
        PROPVARIANT value;
        MF_ATTRIBUTE_TYPE itemType{};
        if (FAILED(type->GetItemByIndex(i, &key, &value)) || FAILED(type->GetItemType(key, &itemType))) return text;
        std::string valueText;
        const std::string keyText = GuidText(key);
        text += keyText;
        text += '=';
        // The key and '=' are already appended, so a text that ends in '=' shows which attribute
        // could not be read.
        if (!ValueText(type, key, value, itemType, &valueText)) return text;
        text += valueText;
        text += ", ";
    }
    return text;
}

// Returns false just for a null transform; a transform that offers no types still gives true.
bool PrintOutputAvailableTypes(IMFTransform* transform, DWORD streamId) {
    if (transform == nullptr) {
        NUV_LOG_ERROR("Invalid IMFTransform", "MfUtils::PrintOutputAvailableTypes");
        return false;
    }
    NUV_LOG_DEBUG("\nAvailable output media types:", "MfUtils::PrintOutputAvailableTypes");
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        // The index grows until the transform refuses it, which is how the end of the list is
        // found. A fresh ComPtr in each pass releases the previous type.
        if (FAILED(transform->GetOutputAvailableType(streamId, index, type.GetAddressOf()))) break;
        NUV_LOG_DEBUG(stringf("[%d]", static_cast<int>(index)), "MfUtils::PrintOutputAvailableTypes");
        NUV_LOG_DEBUG(stringf("%s\n", MediaTypeToString(type.Get()).c_str()), "MfUtils::PrintOutputAvailableTypes");
    }
    return true;
}

}  // namespace MfUtils
