// IMFTransform (media transforms: the encoders), ICodecAPI (encoder
// properties), the D3D device manager stand-in and the transform
// enumeration, under their published names and values.
#pragma once

#include <functional>

#include "Platform/Media/Activate.h"
#include "Platform/Media/Collection.h"
#include "Platform/Media/MediaEvent.h"
#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

using ULONG_PTR = uintptr_t;

enum MFT_MESSAGE_TYPE : uint32_t {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 1,
    MFT_MESSAGE_SET_D3D_MANAGER = 2,
    MFT_MESSAGE_DROP_SAMPLES = 3,
    MFT_MESSAGE_COMMAND_TICK = 4,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
};

enum : DWORD {
    MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_OUTPUT_STREAM_DISCARDABLE = 0x8,
    MFT_OUTPUT_STREAM_OPTIONAL = 0x10,
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100,
    MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200,
    MFT_OUTPUT_STREAM_LAZY_READ = 0x400,
    MFT_OUTPUT_STREAM_REMOVABLE = 0x800,
};

enum : DWORD {
    MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000,
    MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100,
    MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200,
    MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300,
};

enum : DWORD {
    MFT_SET_TYPE_TEST_ONLY = 0x1,
};

enum : UINT32 {
    MFT_ENUM_FLAG_SYNCMFT = 0x1,
    MFT_ENUM_FLAG_ASYNCMFT = 0x2,
    MFT_ENUM_FLAG_HARDWARE = 0x4,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x8,
    MFT_ENUM_FLAG_LOCALMFT = 0x10,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x20,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x40,
    MFT_ENUM_FLAG_ALL = 0x3F,
};

struct MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;
    IMFCollection* pEvents;
};

struct MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
};

struct IMFTransform : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0xbf94c121, 0x5b05, 0x4e6f, {0x80, 0x00, 0xba, 0x59, 0x89, 0x61, 0x41, 0x4d}};

    virtual HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                    DWORD* outputMaximum) = 0;
    virtual HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) = 0;
    // E_NOTIMPL when the stream ids are fixed (0 .. count - 1).
    virtual HRESULT GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                 DWORD* outputIds) = 0;
    virtual HRESULT GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) = 0;
    virtual HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) = 0;
    virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) = 0;
    virtual HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) = 0;
    virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
    virtual HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) = 0;
    virtual HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                  DWORD* status) = 0;

protected:
    ~IMFTransform() = default;
};

// Encoder property values (the platform's VARIANT, the types encoders use).
enum : uint16_t {
    VT_BOOL = 11,
};
struct VARIANT {
    uint16_t vt = 0;
    UINT32 ulVal = 0;
    UINT64 ullVal = 0;
    bool boolVal = false;
};

enum eAVEncSliceControlMode : UINT32 {
    eAVEncSliceControlMode_MB = 0,
    eAVEncSliceControlMode_Bits = 1,
    eAVEncSliceControlMode_MBRow = 2,
};

struct ICodecAPI : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x901db4c7, 0x31ce, 0x41a2, {0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda}};

    // S_OK when supported, E_NOTIMPL otherwise.
    virtual HRESULT IsSupported(const GUID* api) = 0;
    virtual HRESULT GetValue(const GUID* api, VARIANT* value) = 0;
    virtual HRESULT SetValue(const GUID* api, VARIANT* value) = 0;

protected:
    ~ICodecAPI() = default;
};

// Direct3D stand-ins: asynchronous encoders are handed a device manager
// through MFT_MESSAGE_SET_D3D_MANAGER; here it only carries the device.
struct IMFDXGIDeviceManager : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0xeb533d5d, 0x2db6, 0x40f8, {0x97, 0xa9, 0x49, 0x46, 0x92, 0x01, 0x4f, 0x07}};

    virtual HRESULT ResetDevice(IUnknown* device, UINT32 resetToken) = 0;

protected:
    ~IMFDXGIDeviceManager() = default;
};

// Enumerates the platform's transforms and those registered in-process, in
// the order the flags ask for. The array and its count are returned in
// *activates / *count; each element holds one reference for the caller, the
// array is freed with CoTaskMemFree.
HRESULT MFTEnumEx(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);

// Creates a new transform with one reference for the caller.
using TransformFactory = std::function<HRESULT(IMFTransform** transform)>;

// Registers a transform for this process. flags: MFT_ENUM_FLAG_SYNCMFT,
// _ASYNCMFT, _HARDWARE. MFTEnumEx lists it when its kind and types match,
// with or without MFT_ENUM_FLAG_LOCALMFT, ahead of the platform's own when
// the results are sorted (MFT_ENUM_FLAG_SORTANDFILTER or flags 0).
// The implementation lives in Platform/Codecs; the Direct3D entry points in Direct3D.h.
HRESULT MFTRegisterLocal(TransformFactory factory, REFGUID category, LPCWSTR name, REFCLSID clsid, UINT32 flags,
                         UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes, UINT32 outputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* outputTypes);
HRESULT MFTUnregisterLocalByCLSID(REFCLSID clsid);
