// The audio renderer sink on one ALSA playback PCM: a media sink that is
// its own single stream sink and plays the 16-bit PCM samples it is given
// (48000 Hz stereo until SetCurrentMediaType says otherwise). Calls from
// one thread at a time; one mutex guards the PCM.
#pragma once

#include <mutex>
#include <string>

#include "Platform/Native/AlsaPcm.h"
#include "Platform/Devices/MediaSink.h"

class AudioRenderer final : public ComBase<IMFMediaSink, IMFStreamSink> {
public:
    // Writes waits at most this long for room in the device's buffer.
    static constexpr int kWriteTimeoutMs = 1000;

    AudioRenderer(std::string name, AlsaPcm::Handle pcm);

    HRESULT GetCharacteristics(DWORD* characteristics) override;
    HRESULT GetStreamSinkCount(DWORD* count) override;
    HRESULT GetStreamSinkByIndex(DWORD index, IMFStreamSink** streamSink) override;
    HRESULT Shutdown() override;
    HRESULT SetCurrentMediaType(IMFMediaType* type) override;
    HRESULT ProcessSample(IMFSample* sample) override;

private:
    HRESULT Write(const BYTE* data, DWORD length);

    std::string name_;
    std::mutex mutex_;
    AlsaPcm::Handle pcm_;
    AlsaPcm::Format format_{48000, 2};
    bool configured_ = false;
};
