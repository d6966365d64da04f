/*
 * Walks a collection of media events and logs each one's type as a warning, owning the collection
 * for the length of the call.
 */
#include "StreamServer/pipeline/EventsProcessor.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Media/MediaEvent.h"

bool EventsProcessor::ProcessEvents(IMFCollection* events) {
    // Attach takes the reference without adding one, ahead of any return, so the early exits
    // release it too.
    const ComPtr<IMFCollection> owned = ComPtr<IMFCollection>::Attach(events);
    if (!owned) {
        NUV_LOG_ERROR("Events collection is null", "EventsProcessor::ProcessEvents");
        return false;
    }
    DWORD count = 0;
    const HRESULT hr = owned->GetElementCount(&count);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to get events count", static_cast<unsigned>(hr)),
                      "EventsProcessor::ProcessEvents");
        return false;
    }
    for (DWORD index = 0; index < count; ++index) {
        ComPtr<IUnknown> element;
        // An element that cannot be read or is no media event is passed over; it neither stops the
        // loop nor turns the result false.
        if (FAILED(owned->GetElement(index, element.ReleaseAndGetAddressOf())) || !element) continue;
        ComPtr<IMFMediaEvent> event;
        if (FAILED(element.As(&event))) continue;
        MediaEventType type = MEUnknown;
        if (FAILED(event->GetType(&type))) continue;
        NUV_LOG_WARNING(stringf("    event: %d", static_cast<int>(type)), "EventsProcessor::ProcessEvents");
    }
    return true;
}
