// Starts the media platform for one scope (a test or a fixture), as the
// controller starts it, and shuts it down again. Test thread only.
#pragma once

#include "Platform/Media/Startup.h"

class MediaPlatformScope {
public:
    MediaPlatformScope() : result_(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}
    ~MediaPlatformScope() { MFShutdown(); }
    MediaPlatformScope(const MediaPlatformScope&) = delete;
    MediaPlatformScope& operator=(const MediaPlatformScope&) = delete;

    // What MFStartup answered.
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};
