// The host's choice of capture devices (system, test or either) for the
// length of one scope: a run, a check of the media choices, a device list.
// None chosen: the devices stay as the environment says. The caller's thread.
#pragma once

#include <optional>

#include "StreamCommon/CaptureSource.h"
#include "StreamCommon/MfUtils.h"

class CaptureSourceScope {
public:
    CaptureSourceScope(const std::optional<CaptureSource>& source, bool video, bool audio) : chosen(source) {
        if (chosen) MfUtils::ChooseCaptureSource(*chosen, video, audio);
    }
    ~CaptureSourceScope() {
        if (chosen) MfUtils::ForgetCaptureSource();
    }
    CaptureSourceScope(const CaptureSourceScope&) = delete;
    CaptureSourceScope& operator=(const CaptureSourceScope&) = delete;

private:
    std::optional<CaptureSource> chosen;
};
