// Finding the capture device the host chose, by position, path or name.
#include <algorithm>
#include <cctype>

#include "Logging/stringf.h"
#include "Platform/Devices/WideText.h"
#include "Platform/Media/SourceReader.h"
#include "StreamCommon/MfUtils.h"

namespace MfUtils {

namespace {

std::string Listed(const std::vector<std::pair<std::string, std::string>>& devices) {
    if (devices.empty()) return "none";
    std::string text;
    for (size_t i = 0; i < devices.size(); ++i) {
        text += stringf("%s[%zu] %s (%s)", i == 0 ? "" : ", ", i, devices[i].first.c_str(), devices[i].second.c_str());
    }
    return text;
}

}  // namespace

std::string ActivateString(IMFActivate* activate, REFGUID key) {
    LPWSTR text = nullptr;
    UINT32 length = 0;
    if (FAILED(activate->GetAllocatedString(key, &text, &length)) || text == nullptr) return "";
    std::string value = WideText::ToUtf8(text);
    CoTaskMemFree(text);
    return value;
}

int MatchSourceDevice(const std::vector<std::pair<std::string, std::string>>& devices, const std::string& choice) {
    if (choice.empty()) return devices.empty() ? -1 : 0;
    const bool digits = choice.size() <= 4 && std::all_of(choice.begin(), choice.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c)) != 0;
                        });
    if (digits) {
        const size_t index = std::stoul(choice);
        return index < devices.size() ? static_cast<int>(index) : -1;
    }
    for (const bool byPath : {true, false}) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if ((byPath ? devices[i].second : devices[i].first) == choice) return static_cast<int>(i);
        }
    }
    return -1;
}

IMFActivate* FindSourceDevice(SourceDeviceType type, const std::string& choice, IMFAttributes* extra,
                              std::string* error) {
    const bool video = type == SourceDeviceType::Video;
    ComPtr<IMFAttributes> attributes;
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(MFCreateAttributes(attributes.GetAddressOf(), 3)) ||
        (extra && FAILED(extra->CopyAllItems(attributes.Get()))) ||
        FAILED(attributes->SetGUID(
            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
            video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID)) ||
        FAILED(MFEnumDeviceSources(attributes.Get(), &devices, &count))) {
        *error = video ? "the cameras cannot be listed" : "the microphones cannot be listed";
        return nullptr;
    }
    std::vector<ComPtr<IMFActivate>> owned;
    std::vector<std::pair<std::string, std::string>> described;
    for (UINT32 i = 0; i < count; ++i) {
        owned.push_back(ComPtr<IMFActivate>::Attach(devices[i]));
        described.emplace_back(
            ActivateString(devices[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME),
            ActivateString(devices[i], video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                             : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID));
    }
    CoTaskMemFree(devices);
    const int chosen = MatchSourceDevice(described, choice);
    if (chosen < 0) {
        const char* kind = video ? "camera" : "microphone";
        *error = choice.empty()
                     ? stringf("no %s is available", kind)
                     : stringf("no %s \"%s\"; the %ss are: %s", kind, choice.c_str(), kind, Listed(described).c_str());
        return nullptr;
    }
    return owned[static_cast<size_t>(chosen)].Detach();
}

}  // namespace MfUtils
