/*
 * Tries a camera choice against the real device and answers with a refusal text or a plan. Check
 * finds the device through CameraLookup, reads its formats by opening it for a moment, and lets
 * CameraFormatChoice pick one. Each stage returns its own message on failure, so *plan is written
 * only when a format was picked.
 */
#include "StreamServer/pipeline/CameraChoiceCheck.h"

#include <vector>

#include "Logging/stringf.h"
#include "Platform/Media/SourceReader.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/pipeline/CameraFormatChoice.h"
#include "StreamServer/pipeline/CameraLookup.h"

namespace {

std::string FriendlyName(IMFActivate* device) {
    const std::string name = MfUtils::ActivateString(device, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
    return name.empty() ? "(no name)" : name;
}

// Every native format of the device, in its order; empty when it does not open.
std::vector<OfferedVideoFormat> Formats(IMFActivate* device) {
    std::vector<OfferedVideoFormat> offered;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFSourceReader> reader;
    if (SUCCEEDED(device->ActivateObject(IID_PPV_ARGS(source.GetAddressOf()))) &&
        SUCCEEDED(MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, reader.GetAddressOf()))) {
        // GetNativeMediaType fails once i passes the last type, which ends the loop. Position in
        // the list equals the native type's index.
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> type;
            if (FAILED(reader->GetNativeMediaType(0, i, type.GetAddressOf()))) break;
            offered.push_back(CameraLookup::FormatOf(type.Get()));
        }
    }
    // The reader works on the source this device activated, so it is let go before the device is
    // shut down.
    reader.Reset();
    device->ShutdownObject();
    return offered;
}

}  // namespace

std::string CameraChoiceCheck::Check(const MediaChoices& choices, std::string* plan) {
    std::string error;
    const ComPtr<IMFActivate> device = CameraLookup::Find(choices, &error);
    if (!device) return error;
    const std::string name = FriendlyName(device.Get());
    const std::vector<OfferedVideoFormat> offered = Formats(device.Get());
    if (offered.empty()) return stringf("camera %s cannot be opened", name.c_str());
    const auto pick = CameraFormatChoice::Choose(offered, choices.width, choices.height, choices.fps, &error);
    if (!pick) return stringf("camera %s: %s", name.c_str(), error.c_str());
    const OfferedVideoFormat& format = offered[pick->index];
    // A numerator of 0 in the pick means no rate was asked, so the plan shows the format's own:
    // 30000/1001 prints as 29.97.
    const double rate = pick->rateNumerator != 0 ? static_cast<double>(pick->rateNumerator) / pick->rateDenominator
                                                 : static_cast<double>(format.rateNumerator) / format.rateDenominator;
    *plan = stringf("camera %s: %ux%u at %.4g fps", name.c_str(), pick->width, pick->height, rate);
    if (!pick->note.empty()) *plan += " (" + pick->note + ")";
    return "";
}
