#include "StreamCommon/MfUtils.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/CaptureDeviceChoice.h"
#include "Platform/Devices/WideText.h"
#include "Platform/Media/SourceReader.h"
#include "Platform/Media/Startup.h"

namespace MfUtils {

bool StartMF() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE means COM was already initialised on this thread, so a second StartMF without a
    // shutdown in between fails here. Other failures added no initialisation and need no undoing.
    if (hr != S_OK) {
        // S_FALSE still counts as an initialisation on this thread: undo it so
        // the thread's count stays balanced.
        if (hr == S_FALSE) CoUninitialize();
        NUV_LOG_ERROR("Failed to initialize COM", "MfUtils::StartMF");
        return false;
    }
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        NUV_LOG_ERROR("Failed to initialize Media Foundation", "MfUtils::StartMF");
        return false;
    }
    return true;
}

bool ShutdownMF() {
    CoUninitialize();
    if (FAILED(MFShutdown())) {
        NUV_LOG_ERROR("Failed to shutdown Media Foundation", "MfUtils::ShutdownMF");
        return false;
    }
    return true;
}

namespace {

// Releases the enumeration's array except the element handed to the caller.
void ReleaseDevices(IMFActivate** devices, UINT32 count, UINT32 keep) {
    // Passing keep equal to count releases every element, since i never reaches count: with 3
    // devices, keep 1 spares the second and keep 3 spares none. The array itself is freed in
    // either case.
    if (devices == nullptr) return;
    for (UINT32 i = 0; i < count; ++i) {
        if (i != keep && devices[i]) devices[i]->Release();
    }
    CoTaskMemFree(devices);
}

}  // namespace

IMFActivate* GetSourceDevice(SourceDeviceType type, uint32_t index) {
    GUID sourceType;
    if (type == SourceDeviceType::Audio) {
        sourceType = MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID;
    } else if (type == SourceDeviceType::Video) {
        sourceType = MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID;
    } else {
        NUV_LOG_ERROR("Wrong source device type", "MfUtils::GetSourceDevice");
        return nullptr;
    }
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 1);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create attibutes for source devices enumeration", hr),
                      "MfUtils::GetSourceDevice");
        return nullptr;
    }
    if (FAILED(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, sourceType))) {
        NUV_LOG_ERROR("Failed to set type for source device enumeration", "MfUtils::GetSourceDevice");
        return nullptr;
    }
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(MFEnumDeviceSources(attributes.Get(), &devices, &count))) {
        NUV_LOG_ERROR("Failed to enumerate source devices", "MfUtils::GetSourceDevice");
        ReleaseDevices(devices, count, count);
        return nullptr;
    }
    // This also covers an empty enumeration: with count 0, index 0 is already out of range.
    if (index >= count) {
        NUV_LOG_ERROR(stringf("Requested device index (%d) is out-of-range; total devices count: %d",
                              static_cast<int>(index), static_cast<int>(count)),
                      "MfUtils::GetSourceDevice");
        ReleaseDevices(devices, count, count);
        return nullptr;
    }
    // Copied out first, because ReleaseDevices frees the array that holds it.
    IMFActivate* result = devices[index];
    ReleaseDevices(devices, count, index);
    return result;
}

void ChooseCaptureSource(CaptureSource source, bool video, bool audio) {
    using Devices = CaptureDeviceChoice::Devices;
    if (source != CaptureSource::Auto) {
        const bool test = source == CaptureSource::Test;
        CaptureDeviceChoice::Use(test ? Devices::Test : Devices::System);
        NUV_LOG_INFO(test ? "Capture devices: the built-in test devices" : "Capture devices: the system's",
                     "MfUtils::ChooseCaptureSource");
        return;
    }
    const bool noCamera = video && !CaptureDeviceChoice::SystemHasCamera();
    const bool noMicrophone = audio && !CaptureDeviceChoice::SystemHasMicrophone();
    if (!noCamera && !noMicrophone) {
        CaptureDeviceChoice::Use(Devices::System);
        NUV_LOG_INFO("Capture devices: the system's", "MfUtils::ChooseCaptureSource");
        return;
    }
    CaptureDeviceChoice::Use(Devices::Test);
    const char* missing = noCamera && noMicrophone ? "camera and microphone" : (noCamera ? "camera" : "microphone");
    NUV_LOG_INFO(stringf("Capture devices: the built-in test devices (the system has no %s)", missing),
                 "MfUtils::ChooseCaptureSource");
}

void ForgetCaptureSource() { CaptureDeviceChoice::Use(CaptureDeviceChoice::Devices::Environment); }

void LogFriendlyName(IMFActivate* device, const char* kind, const char* function) {
    LPWSTR name = nullptr;
    UINT32 length = 0;
    if (FAILED(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length)) || name == nullptr) {
        NUV_LOG_ERROR(stringf("Failed to get %s friendly name", kind), function);
        return;
    }
    NUV_LOG_DEBUG(stringf("Using %s: %s", kind, WideText::ToUtf8(name).c_str()), function);
    // The attribute call allocated this string for its caller, so it is freed once logged.
    CoTaskMemFree(name);
}

// Resets *info before reading anything, so a failure does not leave values of an earlier query.
// The friendly name is optional, the CLSID required; a late failure can leave the fields filled so
// far.
bool GetEncoderInfo(IMFActivate* activate, EncoderInfo* info) {
    if (info == nullptr) {
        NUV_LOG_DEBUG("EncoderInfo parameter is NULL", "MfUtils::GetEncoderInfo");
        return false;
    }
    *info = EncoderInfo{};
    if (activate == nullptr) {
        NUV_LOG_ERROR(stringf("Failed to get friendly name; hr = 0x%X", E_POINTER), "MfUtils::GetEncoderInfo");
        return false;
    }
    LPWSTR name = nullptr;
    UINT32 length = 0;
    HRESULT hr = activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length);
    // MF_E_ATTRIBUTENOTFOUND is itself a failure code, so it has to be tested before FAILED; the
    // name then stays empty and the query goes on.
    if (hr == MF_E_ATTRIBUTENOTFOUND || (SUCCEEDED(hr) && name == nullptr)) {
        NUV_LOG_DEBUG("MF Activate object has no friendly name", "MfUtils::GetEncoderInfo");
    } else if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to get friendly name; hr = 0x%X", hr), "MfUtils::GetEncoderInfo");
        return false;
    } else {
        info->friendlyName = WideText::ToUtf8(name);
    }
    // CoTaskMemFree accepts null, so the path without a name needs no separate branch.
    CoTaskMemFree(name);
    hr = activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &info->clsid);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(
            stringf("Failed to get GUID %s (MFT_TRANSFORM_CLSID_Attribute); hr = 0x%X", info->friendlyName.c_str(), hr),
            "MfUtils::GetEncoderInfo");
        return false;
    }
    LPOLESTR text = nullptr;
    hr = StringFromIID(info->clsid, &text);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to get string from GUID: hr = 0x%X", hr), "MfUtils::GetEncoderInfo");
        return false;
    }
    info->clsidString = WideText::ToUtf8(text);
    CoTaskMemFree(text);
    return true;
}

namespace {

// Appends one entry per transform found and returns false at the first that cannot be read;
// entries added before it stay in list. Finding none counts as success, so callers must look at
// the list, not only at the result.
bool ListTransforms(REFGUID category, const MFT_REGISTER_TYPE_INFO* input, const MFT_REGISTER_TYPE_INFO* output,
                    bool hardwareOnly, std::vector<EncoderInfo>& list, const char* function) {
    // Only the hardware search asks for sorting and filtering.
    const UINT32 flags = hardwareOnly ? (MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER) : MFT_ENUM_FLAG_ALL;
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    const HRESULT hr = MFTEnumEx(category, flags, input, output, &activates, &count);
    if (FAILED(hr)) {
        NUV_LOG_DEBUG(stringf("MFT Enumeration failed; result: 0x%08x", hr), function);
        return false;
    }
    if (count == 0) {
        NUV_LOG_DEBUG("No encoder found", function);
        CoTaskMemFree(activates);
        return true;
    }
    bool ok = true;
    for (UINT32 i = 0; i < count && ok; ++i) {
        EncoderInfo info;
        ok = GetEncoderInfo(activates[i], &info);
        if (ok) list.push_back(std::move(info));
    }
    // Each EncoderInfo holds copies of the strings and CLSID, so the activation objects can all
    // go, even after an early stop.
    ReleaseDevices(activates, count, count);
    return ok;
}

}  // namespace

bool GetEncodersInfo(REFGUID category, const MFT_REGISTER_TYPE_INFO& typeFilter, bool hardwareOnly,
                     std::vector<EncoderInfo>& list) {
    // A null input type leaves that side unrestricted, so encoders match by what they produce.
    return ListTransforms(category, nullptr, &typeFilter, hardwareOnly, list, "MfUtils::GetEncodersInfo");
}

bool GetDecodersInfo(REFGUID category, const MFT_REGISTER_TYPE_INFO& typeFilter, bool hardwareOnly,
                     std::vector<EncoderInfo>& list) {
    // Decoders match by what they accept, so the filter moves to the input side.
    return ListTransforms(category, &typeFilter, nullptr, hardwareOnly, list, "MfUtils::GetDecodersInfo");
}

namespace {

// Runs before the pointer is turned into the reference the shared functions take. The name passed
// in makes the log point to the public function that was called.
bool CheckList(const std::vector<EncoderInfo>* list, const char* function) {
    if (list == nullptr) NUV_LOG_DEBUG("Invalid parameter", function);
    return list != nullptr;
}

}  // namespace

bool GetH264EncodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list) {
    if (!CheckList(list, "MfUtils::GetH264EncodersInfo")) return false;
    return GetEncodersInfo(MFT_CATEGORY_VIDEO_ENCODER, {MFMediaType_Video, MFVideoFormat_H264}, hardwareOnly, *list);
}

bool GetAACEncodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list) {
    if (!CheckList(list, "MfUtils::GetAACEncodersInfo")) return false;
    return GetEncodersInfo(MFT_CATEGORY_AUDIO_ENCODER, {MFMediaType_Audio, MFAudioFormat_AAC}, hardwareOnly, *list);
}

bool GetH264DecodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list) {
    if (!CheckList(list, "MfUtils::GetH264DecodersInfo")) return false;
    return GetDecodersInfo(MFT_CATEGORY_VIDEO_DECODER, {MFMediaType_Video, MFVideoFormat_H264}, hardwareOnly, *list);
}

bool GetAACDecodersInfo(bool hardwareOnly, std::vector<EncoderInfo>* list) {
    if (!CheckList(list, "MfUtils::GetAACDecodersInfo")) return false;
    return GetDecodersInfo(MFT_CATEGORY_AUDIO_DECODER, {MFMediaType_Audio, MFAudioFormat_AAC}, hardwareOnly, *list);
}

}  // namespace MfUtils
