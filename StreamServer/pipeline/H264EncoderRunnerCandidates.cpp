// The encoders the runner tries, in order: the platform's hardware encoders
// first (as listed), then the supported-encoder table's choice among the
// rest; each that fails to set up gives way to the next. An encoder that
// fails while streaming is replaced by the software encoder at once.
#include <algorithm>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Codecs/HardwareH264EncoderTransform.h"
#include "StreamServer/pipeline/H264EncoderRunner.h"

// Decides which encoders are worth trying and sets them up one after another until one works.
// GetH264Encoders lists the platform's encoders and has OrderCandidates rank them;
// SetUpFirstThatWorks then takes each through ConfigureEncoder and clears up after a failure. The
// setup steps read encoderMode, so it must be set before they run. ReplaceWithSoftware enters the
// same chain later, from the event loop, with a transform it has created itself and the camera
// type kept from before.
std::vector<H264EncoderRunner::Candidate> H264EncoderRunner::OrderCandidates(const SupportedEncoders& table,
                                                                             const std::vector<EncoderInfo>& found,
                                                                             const std::vector<std::string>& urls,
                                                                             EncoderChoice choice) {
    std::vector<Candidate> order;
    const auto asyncRow =
        std::find_if(table.begin(), table.end(), [](const auto& row) { return row.first == Asynchronous; });
    const bool wantsHardware =
        choice == EncoderChoice::Auto || choice == EncoderChoice::Vaapi || choice == EncoderChoice::V4l2M2m;
    std::vector<EncoderInfo> rest;
    std::vector<size_t> restPositions;
    for (size_t i = 0; i < found.size(); ++i) {
        // An encoder counts as hardware only if it has a hardware URL and also carries the
        // asynchronous row's class id. `urls` is indexed in step with `found`, so both must have
        // the same length.
        const bool hardware = !urls[i].empty() && asyncRow != table.end() && found[i].clsidString == asyncRow->second;
        const bool named = choice == EncoderChoice::Auto || urls[i] == MediaChoices::EncoderName(choice);
        if (hardware && wantsHardware && named) {
            order.push_back({i, Asynchronous});
        } else if (!hardware) {
            rest.push_back(found[i]);
            restPositions.push_back(i);
        }
    }
    if (choice == EncoderChoice::Vaapi || choice == EncoderChoice::V4l2M2m) return order;  // that one only
    SupportedEncoders fallbackTable = table;
    if (choice == EncoderChoice::X264)
        std::erase_if(fallbackTable, [](const auto& row) { return row.first != Synchronous; });
    EncoderMode mode = NotSelected;
    const int chosen = ChooseEncoder(fallbackTable, rest, &mode);
    // ChooseEncoder answers with a position in `rest`, which is mapped back to `found`. Example
    // for Auto: with a software encoder at 0 and hardware ones at 1 and 2, `order` starts as 1, 2;
    // `rest` holds one entry, the pick is 0, and restPositions[0] = 0 gives 1, 2, 0. For x264 the
    // same list gives just 0.
    if (chosen >= 0) order.push_back({restPositions[static_cast<size_t>(chosen)], mode});
    return order;
}

std::vector<H264EncoderRunner::Enumerated> H264EncoderRunner::GetH264Encoders() {
    constexpr const char* kFunction = "H264EncoderRunner::GetH264Encoder";
    const MFT_REGISTER_TYPE_INFO outputType{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                                 MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                                 &outputType, &activates, &count);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get H.264 encoders (MFTEnumEx)", kFunction, __LINE__);
        return {};
    }
    std::vector<ComPtr<IMFActivate>> owned;
    // MFTEnumEx hands over one reference per entry as well as the array itself. Attach takes each
    // reference without adding another, after which only the array's memory remains to be freed.
    for (UINT32 i = 0; i < count; ++i) owned.push_back(ComPtr<IMFActivate>::Attach(activates[i]));
    CoTaskMemFree(activates);
    if (count == 0) {
        NUV_LOG_ERROR("No H.264 encoder available", kFunction);
        return {};
    }
    NUV_LOG_DEBUG(stringf("Found H.264 encoders: %d", static_cast<int>(count)), kFunction);
    std::vector<EncoderInfo> described;
    std::vector<std::string> urls;
    // Maps a position in `described` to one in `owned`, since entries that cannot be described are
    // skipped. If the second of three fails, `positions` is {0, 2}, and candidate index 1 leads to
    // owned[2].
    std::vector<size_t> positions;
    for (UINT32 i = 0; i < count; ++i) {
        EncoderInfo info;
        if (!MfUtils::GetEncoderInfo(owned[i].Get(), &info)) {
            NUV_LOG_ERROR("    Failed to get encoder info", kFunction);
            continue;
        }
        NUV_LOG_DEBUG(stringf("    %s - %s", info.friendlyName.c_str(), info.clsidString.c_str()), kFunction);
        urls.push_back(MfUtils::ActivateString(owned[i].Get(), MFT_ENUM_HARDWARE_URL_Attribute));
        described.push_back(std::move(info));
        positions.push_back(i);
    }
    std::vector<Enumerated> result;
    for (const Candidate& candidate : OrderCandidates(supportedEncoders, described, urls, streamChoices.encoder)) {
        result.push_back({owned[positions[candidate.index]], candidate.mode, described[candidate.index].friendlyName});
    }
    if (result.empty()) NUV_LOG_ERROR("None of the available encoders is supported", kFunction);
    return result;
}

// Activation is kept apart from the other steps so that ReplaceWithSoftware, which has no
// activation object, can use those steps alone.
bool H264EncoderRunner::ConfigureEncoder(IMFActivate* activate, IMFMediaType* cameraType) {
    return ActivateEncoder(activate) && ConfigureEncoderObject(cameraType);
}

// The order matters and the first failure stops the chain: unlocking comes first, the Direct3D
// manager is set before the media types are negotiated, and output samples are prepared once the
// types are fixed. The start messages go last, when the encoder is ready to stream.
bool H264EncoderRunner::ConfigureEncoderObject(IMFMediaType* cameraType) {
    return ConfigureAsyncMode() && ReadStreamIds() && SetD3DManager() && ConfigureAttributesAndSlices() &&
           ConfigureMediaTypes(cameraType) && PrepareOutputSamples() && SendStartMessages(encoderMode == Asynchronous);
}

bool H264EncoderRunner::SetUpFirstThatWorks(const std::vector<Enumerated>& candidates, IMFMediaType* cameraType) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        encoderMode = candidates[i].mode;
        encoderName = candidates[i].name;
        if (ConfigureEncoder(candidates[i].activate.Get(), cameraType)) {
            NUV_LOG_DEBUG(stringf("Using H.264 encoder: %s", encoderName.c_str()), "H264EncoderRunner::GetH264Encoder");
            return true;
        }
        // Drops what the failed attempt left behind, so that the next candidate does not start
        // with another encoder's objects.
        ReleaseSetupObjects();
        NUV_LOG_WARNING(stringf("H.264 encoder %s could not be set up for this stream; %s", encoderName.c_str(),
                                i + 1 < candidates.size() ? "trying the next" : "none is left"),
                        kSetup);
    }
    // Reached also with an empty candidate list; the mode then no longer names an encoder that
    // failed.
    encoderMode = NotSelected;
    return false;
}

// The stream goes on with libx264 behind the same asynchronous contract: its
// first picture is an IDR with the parameter sets, and the viewer sees no gap
// but the frames in flight.
bool H264EncoderRunner::ReplaceWithSoftware(HRESULT failure) {
    constexpr const char* kFunction = "H264EncoderRunner::RunAsync";
    NUV_LOG_WARNING(stringf("(hr = 0x%X); H.264 encoder %s failed while streaming; replacing it by x264",
                            static_cast<unsigned>(failure), encoderName.c_str()),
                    kFunction);
    // All references to the failed encoder are given up before the new one is created. encoderMode
    // is left alone: it is still Asynchronous, so ConfigureEncoderObject unlocks the new transform
    // and fetches its event generator.
    eventGenerator = nullptr;
    encoderAttributes = nullptr;
    transform = nullptr;
    streaming = false;
    encoderName = "H264 Encoder (x264, replacement)";
    HRESULT hr = HardwareH264EncoderTransform::Create(nullptr, transform.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = transform->GetAttributes(encoderAttributes.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !ConfigureEncoderObject(cameraMediaType.Get())) {
        LogHrError(hr, "Failed to set up x264 in place of the failed encoder", kFunction, __LINE__);
        return false;
    }
    // ConfigureEncoderObject has already sent the start messages, so the event loop can carry on
    // without sending them again.
    streaming = true;
    return true;
}
