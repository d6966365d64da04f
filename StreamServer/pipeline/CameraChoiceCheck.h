// Whether the chosen camera and format can be had, before the server opens:
// the host refuses a choice beyond what the camera offers with what it does
// offer, instead of opening and closing with a camera error. Activates the
// camera briefly to read its formats; the media platform must be started.
// The host's thread, while the server is closed.
#pragma once

#include <string>

#include "StreamCommon/MediaChoices.h"

class CameraChoiceCheck {
public:
    // "" when the choice can be served, *plan then saying what will be
    // streamed ("camera [1] nuvstream Test Camera 2: 640x480 at 15 fps");
    // otherwise why not.
    static std::string Check(const MediaChoices& choices, std::string* plan);
};
