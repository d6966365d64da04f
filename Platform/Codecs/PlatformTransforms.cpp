/*
 * Builds the list of encoder registrations that the transform registry is constructed from. The
 * hardware H.264 entries start as copies of the software one and replace only what differs, so
 * category and media types stay the same for all three. Building the list touches no device: the
 * probes run inside callbacks, either when an enumeration asks whether an entry is available or
 * when a factory creates a transform.
 */
#include "Platform/Codecs/PlatformTransforms.h"

#include "Platform/Codecs/AacEncoderTransform.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Codecs/H264MediaType.h"
#include "Platform/Codecs/HardwareH264EncoderTransform.h"
#include "Platform/Devices/CaptureDeviceChoice.h"
#include "Platform/Native/H264EncoderProbe.h"
#include "Platform/Native/V4l2M2mH264Backend.h"
#include "Platform/Native/VaapiH264Backend.h"

namespace {

TransformRegistration SoftwareH264Encoder() {
    TransformRegistration entry;
    entry.factory = &H264EncoderTransform::Create;
    entry.category = MFT_CATEGORY_VIDEO_ENCODER;
    entry.name = L"H264 Encoder MFT";
    entry.clsid = CLSID_CMSH264EncoderMFT;
    entry.flags = MFT_ENUM_FLAG_SYNCMFT;
    for (const GUID* subtype : H264MediaType::kInputSubtypes) entry.inputTypes.push_back({MFMediaType_Video, *subtype});
    entry.outputTypes = {{MFMediaType_Video, MFVideoFormat_H264}};
    entry.merit = 1;
    return entry;
}

TransformRegistration SoftwareAacEncoder() {
    TransformRegistration entry;
    entry.factory = &AacEncoderTransform::Create;
    entry.category = MFT_CATEGORY_AUDIO_ENCODER;
    entry.name = L"AAC Audio Encoder MFT";
    entry.clsid = CLSID_AACMFTEncoder;
    entry.flags = MFT_ENUM_FLAG_SYNCMFT;
    entry.inputTypes = {{MFMediaType_Audio, MFAudioFormat_PCM}};
    entry.outputTypes = {{MFMediaType_Audio, MFAudioFormat_AAC}};
    entry.merit = 1;
    return entry;
}

// An asynchronous hardware encoder over backend, listed ahead of the software one.
TransformRegistration HardwareH264Encoder(const wchar_t* name, const wchar_t* url,
                                          std::function<std::unique_ptr<H264CodecBackend>()> backend) {
    TransformRegistration entry = SoftwareH264Encoder();
    // The backend maker is called inside the factory, so each transform gets a backend of its own.
    entry.factory = [backend = std::move(backend)](IMFTransform** transform) {
        return HardwareH264EncoderTransform::Create(backend(), transform);
    };
    entry.name = name;
    entry.hardwareUrl = url;
    // Both hardware entries carry this class id; only the name and the URL tell them apart.
    entry.clsid = CLSID_AsyncH264EncoderMFT;
    entry.flags = MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE;
    entry.merit = 2;
    return entry;
}

}  // namespace

// The hardware encoders, listed only where this machine has their device
// (looked for once, at the first enumeration that may), and never while the
// test devices are chosen: those runs touch no real device.
std::vector<TransformRegistration> PlatformTransforms() {
    TransformRegistration vaapi = HardwareH264Encoder(L"H264 Encoder (vaapi)", L"vaapi", [] {
        return std::make_unique<VaapiH264Backend>(H264EncoderProbe::Vaapi().device);
    });
    vaapi.available = [] {
        // Tested before the static below is initialised, so a run with test devices neither probes
        // nor caches an answer. A later enumeration without them still probes, once.
        if (CaptureDeviceChoice::TestDevicesChosen()) return false;
        static const bool found = H264EncoderProbe::Vaapi().available;
        return found;
    };
    TransformRegistration v4l2m2m = HardwareH264Encoder(L"H264 Encoder (v4l2m2m)", L"v4l2m2m",
                                                        [] { return std::make_unique<V4l2M2mH264Backend>(); });
    v4l2m2m.available = [] {
        if (CaptureDeviceChoice::TestDevicesChosen()) return false;
        static const bool found = H264EncoderProbe::V4l2M2m().available;
        return found;
    };
    // The order counts: unsorted enumerations keep it, and sorted ones use it to break ties, so
    // vaapi precedes v4l2m2m at equal merit 2.
    return {vaapi, v4l2m2m, SoftwareH264Encoder(), SoftwareAacEncoder()};
}
