// The host's media choices against this machine, before Open: the camera and
// its format, the microphone and the encoder. Starts the media platform for
// the time of the check. The host's thread, while the server is closed.
#pragma once

#include <optional>
#include <string>

#include "StreamCommon/CaptureSource.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamCommon/MediaChoices.h"

class MediaChoiceCheck {
public:
    // Success with *text saying what will be streamed, or InvalidParameter
    // with *text saying what cannot be had and what the devices offer.
    // source: where the devices come from, as Open would take them.
    static ErrorCode Check(const MediaChoices& choices, const std::optional<CaptureSource>& source, bool video,
                           bool audio, std::string* text);
};
