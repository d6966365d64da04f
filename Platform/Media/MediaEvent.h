// IMFMediaEvent (a typed event with a status and attributes) and the
// IMFMediaEventGenerator interface of event-driven transforms.
#pragma once

#include "Platform/Media/Attributes.h"

enum : MediaEventType {
    MEUnknown = 0,
    MEError = 1,
    MEStreamSinkRequestSample = 302,
    METransformUnknown = 600,
    METransformNeedInput = 601,
    METransformHaveOutput = 602,
    METransformDrainComplete = 603,
    METransformMarker = 604,
};

// GetEvent flag: return MF_E_NO_EVENTS_AVAILABLE instead of blocking.
constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 1;

struct IMFMediaEvent : IMFAttributes {
    using Parent = IMFAttributes;
    static constexpr GUID kIid{0xDF598932, 0xF10C, 0x4E39, {0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3}};

    virtual HRESULT GetType(MediaEventType* type) = 0;
    virtual HRESULT GetExtendedType(GUID* extendedType) = 0;
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetValue(PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEvent() = default;
};

struct IMFMediaEventGenerator : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x2CD0BD52, 0xBCD5, 0x4B89, {0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D}};

    // Blocks until an event is queued unless flags has MF_EVENT_FLAG_NO_WAIT;
    // MF_E_SHUTDOWN once the generator is shut down.
    virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

class MediaEvent final : public ComBase<AttributesImpl<IMFMediaEvent>> {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value);

    HRESULT GetType(MediaEventType* type) override;
    HRESULT GetExtendedType(GUID* extendedType) override;
    HRESULT GetStatus(HRESULT* status) override;
    HRESULT GetValue(PROPVARIANT* value) override;

private:
    const MediaEventType type_;
    const GUID extendedType_;
    const HRESULT status_;
    const PROPVARIANT value_;
};

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event);
