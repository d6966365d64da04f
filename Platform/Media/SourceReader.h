// Capture sources and the source reader over them, under their published
// names: IMFMediaSource (a capture device), IMFSourceReader (reads samples,
// synchronously or through IMFSourceReaderCallback on the platform's thread)
// and the device enumeration.
#pragma once

#include "Platform/Media/Activate.h"
#include "Platform/Media/MediaEvent.h"
#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

enum MF_SOURCE_READER_FLAG : DWORD {
    MF_SOURCE_READERF_ERROR = 0x1,
    MF_SOURCE_READERF_ENDOFSTREAM = 0x2,
    MF_SOURCE_READERF_NEWSTREAM = 0x4,
    MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10,
    MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20,
    MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x200,
    MF_SOURCE_READERF_STREAMTICK = 0x100,
};

struct IMFMediaSource : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x279a808d, 0xaec7, 0x40c8, {0x9c, 0x6b, 0xa6, 0xb4, 0x92, 0xc7, 0x8a, 0x66}};

    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

struct IMFSourceReaderCallback : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0xdeec8d99, 0xfa1d, 0x4d82, {0x84, 0xc2, 0x2c, 0x89, 0x69, 0x94, 0x48, 0x67}};

    virtual HRESULT OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags, LONGLONG timestamp,
                                 IMFSample* sample) = 0;
    virtual HRESULT OnFlush(DWORD streamIndex) = 0;
    virtual HRESULT OnEvent(DWORD streamIndex, IMFMediaEvent* event) = 0;

protected:
    ~IMFSourceReaderCallback() = default;
};

struct IMFSourceReader : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x70ae66f2, 0xc809, 0x4e4f, {0x89, 0x15, 0xbd, 0xcb, 0x40, 0x6b, 0x79, 0x93}};

    virtual HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) = 0;
    virtual HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) = 0;
    // MF_E_NO_MORE_TYPES past the last native type.
    virtual HRESULT GetNativeMediaType(DWORD streamIndex, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** type) = 0;
    virtual HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* type) = 0;
    // Synchronous reader: blocks until a sample, a tick or the end arrives;
    // all four out-parameters are used. Asynchronous reader: all out-parameters
    // must be null; the result arrives through OnReadSample.
    virtual HRESULT ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                               LONGLONG* timestamp, IMFSample** sample) = 0;
    virtual HRESULT Flush(DWORD streamIndex) = 0;

protected:
    ~IMFSourceReader() = default;
};

// Lists the capture devices of the kind in MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE.
// Each element holds one reference for the caller; the array is freed with
// CoTaskMemFree.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);

// With MF_SOURCE_READER_ASYNC_CALLBACK in attributes the reader is
// asynchronous and calls that callback.
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader);
