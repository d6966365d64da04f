/*
 * Lists capture devices by enumerating each kind and briefly opening every device found to read a
 * format from it. Lines starts the media platform, ListKind runs once for video and once for
 * audio, and Describe turns each device into text through FormatOf. Failures become lines of the
 * list instead of errors, so one device that cannot be opened does not hide the rest. The overload
 * with a source holds a CaptureSourceScope around the same listing.
 */
#include "StreamServer/control/CaptureDeviceList.h"

#include "Logging/stringf.h"
#include "Platform/Devices/CaptureDeviceChoice.h"
#include "Platform/Media/SourceReader.h"
#include "Platform/Media/Startup.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/control/CaptureSourceScope.h"

namespace {

// Keeps what follows the first underscore, so a name such as MFVideoFormat_NV12 becomes NV12. A
// subtype without a known name is printed as its GUID, and a type without a subtype as a question
// mark.
std::string SubtypeName(IMFMediaType* type) {
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return "?";
    const char* name = MfUtils::GuidToName(subtype);
    if (name == nullptr) return GuidToString(subtype);
    const std::string text = name;
    const size_t underscore = text.find('_');
    return underscore == std::string::npos ? text : text.substr(underscore + 1);
}

std::string FormatOf(IMFMediaType* type) {
    GUID major{};
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (major == MFMediaType_Video) {
        // The rate is printed as a fraction, so 30000/1001 is not rounded.
        UINT32 width = 0, height = 0, numerator = 0, denominator = 1;
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
        MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
        return stringf("%s %ux%u @ %u/%u fps", SubtypeName(type).c_str(), width, height, numerator, denominator);
    }
    return stringf("%s %u-bit %u Hz %u channel(s)", SubtypeName(type).c_str(),
                   MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0),
                   MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0),
                   MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0));
}

std::string Describe(IMFActivate* device) {
    std::string name = MfUtils::ActivateString(device, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
    if (name.empty()) name = "(no name)";
    ComPtr<IMFMediaSource> source;
    HRESULT hr = device->ActivateObject(IID_PPV_ARGS(source.GetAddressOf()));
    ComPtr<IMFSourceReader> reader;
    // Each step runs only if the one before succeeded, so the code printed below is that of the
    // first failure.
    if (SUCCEEDED(hr)) hr = MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, reader.GetAddressOf());
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(hr)) hr = reader->GetNativeMediaType(0, 0, type.GetAddressOf());
    // The reader goes before the device is shut down, because it works on that device's source.
    // The media type has its own reference and can still be read afterwards.
    reader.Reset();
    device->ShutdownObject();
    if (FAILED(hr)) return stringf("%s: cannot be opened (hr = 0x%X)", name.c_str(), hr);
    return name + ": " + FormatOf(type.Get());
}

void ListKind(REFGUID kind, const char* heading, std::vector<std::string>* lines) {
    lines->push_back(heading);
    ComPtr<IMFAttributes> attributes;
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(MFCreateAttributes(attributes.GetAddressOf(), 1)) ||
        FAILED(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, kind)) ||
        FAILED(MFEnumDeviceSources(attributes.Get(), &devices, &count))) {
        lines->push_back("  (cannot list the devices)");
        return;
    }
    if (count == 0) lines->push_back("  (none)");
    for (UINT32 i = 0; i < count; ++i) {
        lines->push_back(stringf("  [%u] %s", i, Describe(devices[i]).c_str()));
        // Each array entry carries a reference of its own, released here; the array is a separate
        // allocation, freed after the loop.
        devices[i]->Release();
    }
    CoTaskMemFree(devices);
}

}  // namespace

std::vector<std::string> CaptureDeviceList::Lines() {
    std::vector<std::string> lines;
    // Readers need the platform started; balanced before returning.
    const bool started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    ListKind(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, "video capture devices:", &lines);
    ListKind(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID, "audio capture devices:", &lines);
    if (started) MFShutdown();
    return lines;
}

std::vector<std::string> CaptureDeviceList::Lines(CaptureSource source) {
    // Must outlive the call below, as its destructor drops the choice of source. Both media are
    // passed as wanted, so the choice covers cameras and microphones.
    const CaptureSourceScope devices(source, true, true);
    return Lines();
}

bool CaptureDeviceList::SystemHasCamera() { return CaptureDeviceChoice::SystemHasCamera(); }

bool CaptureDeviceList::SystemHasMicrophone() { return CaptureDeviceChoice::SystemHasMicrophone(); }
