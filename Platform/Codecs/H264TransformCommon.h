// The IMFTransform and ICodecAPI operations both H.264 encoder transforms
// share (one input and one output stream with fixed ids, type negotiation,
// the attribute store, slice control), over one H264EncoderCore guarded by
// mutex_. Extra lists further interfaces of the concrete transform.
// CheckUsable lets a transform refuse use (the asynchronous one until it is
// unlocked). Callable from any thread.
#pragma once

#include <mutex>

#include "Platform/Codecs/H264EncoderCore.h"

// Answers the format, attribute and codec-property calls of an encoder transform, so a concrete
// transform adds the moving of samples. A negotiation call locks mutex_, passes CheckCall and is
// then forwarded to core_. The low-latency switch takes a detour: SetValue stores it in
// attributes_, and SetInputType and SetOutputType copy it into core_. A change made through
// SetValue therefore has to come before a type is set to reach the core by this path.
template <class... Extra>
class H264TransformCommon : public ComBase<IMFTransform, ICodecAPI, Extra...> {
public:
    // The 4 is the initial room in the store, not a limit.
    H264TransformCommon() { MFCreateAttributes(attributes_.ReleaseAndGetAddressOf(), 4); }

    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) override {
        // All pointers are checked before the first write, so a failing call leaves the caller's
        // variables untouched.
        if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
        *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
        return S_OK;
    }
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override {
        if (!inputStreams || !outputStreams) return E_POINTER;
        *inputStreams = *outputStreams = 1;
        return S_OK;
    }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
        // E_NOTIMPL is how an MFT says that its stream ids simply count up from 0, which agrees
        // with CheckCall accepting 0 alone.
        const HRESULT usable = CheckUsable();
        return FAILED(usable) ? usable : E_NOTIMPL;
    }
    HRESULT GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) override {
        // The answer is constant, so mutex_ is not taken. The zeros ask for no latency, flags,
        // buffer size, lookahead or alignment.
        if (HRESULT hr = CheckCall(inputStreamId, streamInfo); FAILED(hr)) return hr;
        *streamInfo = MFT_INPUT_STREAM_INFO{0, 0, 0, 0, 0};
        return S_OK;
    }
    // CheckUsable is not consulted, so the store can be reached while other calls are refused;
    // clients of an asynchronous MFT set the unlock attribute there.
    HRESULT GetAttributes(IMFAttributes** attributes) override { return CopyToOut(attributes_, attributes); }
    HRESULT GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) override {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = CheckCall(inputStreamId, type); FAILED(hr)) return hr;
        return core_.GetInputAvailableType(typeIndex, type);
    }
    HRESULT GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) override {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = CheckCall(outputStreamId, type); FAILED(hr)) return hr;
        return core_.GetOutputAvailableType(typeIndex, type);
    }
    HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override {
        std::lock_guard lock(mutex_);
        // Passing this satisfies the pointer check, so a null type goes on to core_: in the MFT
        // contract null clears the current type.
        if (HRESULT hr = CheckCall(inputStreamId, this); FAILED(hr)) return hr;
        // Read before core_ receives the type; a missing attribute counts as FALSE.
        core_.SetLowLatency(MFGetAttributeUINT32(attributes_.Get(), MF_LOW_LATENCY, FALSE) != FALSE);
        return core_.SetInputType(type, flags);
    }
    HRESULT SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = CheckCall(outputStreamId, this); FAILED(hr)) return hr;
        // Repeated here so that core_ has the latest mode whichever type is set last.
        core_.SetLowLatency(MFGetAttributeUINT32(attributes_.Get(), MF_LOW_LATENCY, FALSE) != FALSE);
        return core_.SetOutputType(type, flags);
    }
    HRESULT GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = CheckCall(inputStreamId, type); FAILED(hr)) return hr;
        return core_.GetInputCurrentType(type);
    }
    HRESULT GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override {
        std::lock_guard lock(mutex_);
        if (HRESULT hr = CheckCall(outputStreamId, type); FAILED(hr)) return hr;
        return core_.GetOutputCurrentType(type);
    }

    // ICodecAPI: slice control, the low-latency mode and forcing a key frame.
    HRESULT IsSupported(const GUID* api) override {
        if (api == nullptr) return E_POINTER;
        // Forcing a key frame is supported for writing only: GetValue has no branch for it and
        // returns E_NOTIMPL.
        const bool known = *api == CODECAPI_AVEncSliceControlMode || *api == CODECAPI_AVEncSliceControlSize ||
                           *api == CODECAPI_AVLowLatencyMode || *api == CODECAPI_AVEncVideoForceKeyFrame;
        return known ? S_OK : E_NOTIMPL;
    }
    HRESULT GetValue(const GUID* api, VARIANT* value) override {
        if (api == nullptr || value == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *value = VARIANT{};
        // Results are VT_UI4 whatever type was written: low latency set as a VT_BOOL true reads
        // back as 1.
        value->vt = VT_UI4;
        if (*api == CODECAPI_AVEncSliceControlMode)
            value->ulVal = core_.SliceMode();
        else if (*api == CODECAPI_AVEncSliceControlSize)
            value->ulVal = core_.SliceSize();
        else if (*api == CODECAPI_AVLowLatencyMode)
            value->ulVal = MFGetAttributeUINT32(attributes_.Get(), MF_LOW_LATENCY, 0);
        else
            return E_NOTIMPL;
        return S_OK;
    }
    HRESULT SetValue(const GUID* api, VARIANT* value) override {
        if (api == nullptr || value == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        // Handled before the VT_UI4 check below because this property also accepts VT_BOOL.
        // VARIANT_TRUE (-1) and a VT_UI4 of 5 are both stored as TRUE.
        if (*api == CODECAPI_AVLowLatencyMode) {
            const bool on = value->vt == VT_BOOL ? value->boolVal : value->ulVal != 0;
            return attributes_->SetUINT32(MF_LOW_LATENCY, on ? TRUE : FALSE);
        }
        if (value->vt != VT_UI4) return E_INVALIDARG;
        if (*api == CODECAPI_AVEncVideoForceKeyFrame) {
            // Zero succeeds and requests nothing.
            if (value->ulVal != 0) core_.RequestIdr();
            return S_OK;
        }
        // SetSliceControl takes mode and size together, so each property is sent with the current
        // value of the other. With mode 1 and size 1200, writing mode 2 calls SetSliceControl(2,
        // 1200).
        if (*api == CODECAPI_AVEncSliceControlMode) return core_.SetSliceControl(value->ulVal, core_.SliceSize());
        if (*api == CODECAPI_AVEncSliceControlSize) return core_.SetSliceControl(core_.SliceMode(), value->ulVal);
        return E_NOTIMPL;
    }

protected:
    // S_OK when the transform may be used.
    virtual HRESULT CheckUsable() { return S_OK; }

    // Errors rank as unusable, null pointer, wrong stream. Many callers already hold mutex_, which
    // is not recursive, so an override of CheckUsable must not lock it.
    template <class P>
    HRESULT CheckCall(DWORD streamId, P* pointer) {
        if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
        if (pointer == nullptr) return E_POINTER;
        return streamId == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
    }

    std::mutex mutex_;
    H264EncoderCore core_;
    ComPtr<IMFAttributes> attributes_;
};
