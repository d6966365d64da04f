// How the video pipeline asks the media platform for the chosen camera and
// reads the formats it offers; the same for the camera runner and for the
// check of a choice before the server opens. The media platform must be
// started. Any one thread at a time.
#pragma once

#include <string>

#include "Platform/Media/SourceReader.h"
#include "StreamCommon/MediaChoices.h"
#include "StreamServer/pipeline/CameraFormatChoice.h"

class CameraLookup {
public:
    // The camera the choices name, asked for their size and rate (the test
    // camera takes them as its own); null with *error set when there is none.
    static ComPtr<IMFActivate> Find(const MediaChoices& choices, std::string* error);
    // The size and rate of one of its native types.
    static OfferedVideoFormat FormatOf(IMFMediaType* type);
};
