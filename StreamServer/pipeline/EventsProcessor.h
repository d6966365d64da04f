// Logs the types of the events an encoder attaches to an output buffer.
// Stateless; runs on the calling encoder's thread.
#pragma once

#include "Platform/Media/Collection.h"

class EventsProcessor {
public:
    // Takes over the caller's reference on events and releases it on every
    // path. False when the collection is null or its size cannot be read.
    static bool ProcessEvents(IMFCollection* events);
};
