/*
 * Holds four const fields set once by the constructor, so the getters copy them out without a
 * lock.
 */
#include "Platform/Media/MediaEvent.h"

#include <new>

// A null value becomes a default PROPVARIANT with vt VT_EMPTY, so GetValue still succeeds for
// events that carry none.
MediaEvent::MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value)
    : type_(type), extendedType_(extendedType), status_(status), value_(value ? *value : PROPVARIANT{}) {}

HRESULT MediaEvent::GetType(MediaEventType* type) {
    if (type == nullptr) return E_POINTER;
    *type = type_;
    return S_OK;
}

HRESULT MediaEvent::GetExtendedType(GUID* extendedType) {
    if (extendedType == nullptr) return E_POINTER;
    *extendedType = extendedType_;
    return S_OK;
}

HRESULT MediaEvent::GetStatus(HRESULT* status) {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
}

// Assigns over *value, so the caller must pass a constructed PROPVARIANT, not raw memory.
HRESULT MediaEvent::GetValue(PROPVARIANT* value) {
    if (value == nullptr) return E_POINTER;
    *value = value_;
    return S_OK;
}

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) {
    if (event == nullptr) return E_POINTER;
    *event = new (std::nothrow) MediaEvent(type, extendedType, status, value);
    // The caller owns the new event's initial reference.
    return *event ? S_OK : E_OUTOFMEMORY;
}
