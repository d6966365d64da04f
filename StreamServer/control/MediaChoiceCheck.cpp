/*
 * Tries the host's media choices and stops at the first problem: encoder, then camera, then
 * microphone, skipping the media not wanted. Check wraps this in a platform start and a
 * CaptureSourceScope, then returns either the plan or the problem as text.
 */
#include "StreamServer/control/MediaChoiceCheck.h"

#include "Platform/Media/Startup.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/control/CaptureSourceScope.h"
#include "StreamServer/pipeline/CameraChoiceCheck.h"
#include "StreamServer/pipeline/H264EncoderCandidates.h"

namespace {

std::string Problem(const MediaChoices& choices, bool video, bool audio, std::string* plan) {
    if (video) {
        if (std::string refusal = H264EncoderCandidates::Refusal(choices.encoder); !refusal.empty()) return refusal;
        if (std::string problem = CameraChoiceCheck::Check(choices, plan); !problem.empty()) return problem;
    }
    if (audio) {
        std::string error;
        // Only whether the device can be found matters here, so its reference is released at once.
        IMFActivate* microphone =
            MfUtils::FindSourceDevice(SourceDeviceType::Audio, choices.microphone, nullptr, &error);
        if (microphone == nullptr) return error;
        microphone->Release();
    }
    return "";
}

}  // namespace

ErrorCode MediaChoiceCheck::Check(const MediaChoices& choices, const std::optional<CaptureSource>& source, bool video,
                                  bool audio, std::string* text) {
    // Balanced before returning, as every reader needs the platform started.
    const bool started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    // Only the camera check is given the plan, so a successful check of audio alone leaves the
    // text empty.
    std::string plan;
    std::string problem;
    {
        // The inner block drops the device choice before the platform is shut down.
        const CaptureSourceScope devices(source, video, audio);
        problem = Problem(choices, video, audio, &plan);
    }
    if (started) MFShutdown();
    *text = problem.empty() ? plan : problem;
    return problem.empty() ? Success : InvalidParameter;
}
