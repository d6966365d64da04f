// The H.264 encoders the server may use, in the order it tries them, each
// with whether it can run here and why not; and whether a chosen one can.
// Any thread.
#pragma once

#include <string>
#include <vector>

#include "Platform/Native/H264EncoderProbe.h"
#include "StreamCommon/MediaChoices.h"

class H264EncoderCandidates {
public:
    static std::vector<H264EncoderAvailability> List();
    // "" when the choice can be used here (auto always can, x264 being
    // last); otherwise why not.
    static std::string Refusal(EncoderChoice choice);
    // "vaapi: unavailable (no DRM render node ...)", one line per encoder.
    static std::vector<std::string> Lines();
};
