// The audio output side, as small as its one user needs: a media sink with
// one stream sink that accepts PCM samples, and MFCreateAudioRenderer, which
// opens the playback endpoint named in MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID
// (an ALSA PCM name here).
#pragma once

#include <string>
#include <vector>

#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

constexpr DWORD MEDIASINK_FIXED_STREAMS = 0x1;

struct IMFStreamSink : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x0A97B3CF, 0x8E7C, 0x4A3D, {0x8F, 0x8C, 0x0C, 0x84, 0x3D, 0xC2, 0x47, 0xFB}};

    // 16-bit interleaved PCM; the format is fixed with SetCurrentMediaType.
    virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
    virtual HRESULT ProcessSample(IMFSample* sample) = 0;

protected:
    ~IMFStreamSink() = default;
};

struct IMFMediaSink : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x6EF2A660, 0x47C0, 0x4666, {0xB1, 0x3D, 0xCB, 0xB7, 0x17, 0xF2, 0xFA, 0x2C}};

    virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
    virtual HRESULT GetStreamSinkCount(DWORD* count) = 0;
    virtual HRESULT GetStreamSinkByIndex(DWORD index, IMFStreamSink** streamSink) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSink() = default;
};

HRESULT MFCreateAudioRenderer(IMFAttributes* attributes, IMFMediaSink** sink);

// The active playback endpoints (ALSA PCM names), `default` first. Fails when
// the device list cannot be read.
HRESULT EnumerateAudioRenderEndpoints(std::vector<std::string>* endpoints);
