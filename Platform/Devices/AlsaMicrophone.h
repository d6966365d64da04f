// An ALSA capture PCM as a microphone: one native type (16-bit PCM at the
// PCM's preferred rate and channels), read in 20 ms chunks, one per period.
// A PCM that fails or disappears while open reports
// AUDCLNT_E_DEVICE_INVALIDATED and stays failed; an overrun is recovered. Each chunk is stamped with the
// capture time of its first frame on CLOCK_MONOTONIC (100-ns units), from the
// PCM's period time stamp. Reader's thread.
#pragma once

#include <memory>
#include <string>

#include "Platform/Devices/AlsaCaptureCalls.h"
#include "Platform/Devices/AlsaPcm.h"
#include "Platform/Devices/CaptureDevice.h"

class AlsaMicrophone final : public CaptureDevice {
public:
    // pcmName is opened for capture; its preferred format is asked of
    // formatName (the hw: device behind a plughw: one). Null when either
    // cannot be opened for capture or offers no 16-bit PCM.
    static std::unique_ptr<AlsaMicrophone> Open(const std::string& pcmName, const std::string& formatName,
                                                std::shared_ptr<AlsaCaptureCalls> calls = AlsaCaptureCalls::System());

    bool IsVideo() const override { return false; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override;
    HRESULT Read(int timeoutMs, CapturedSample* out) override;
    void Stop() override;

private:
    AlsaMicrophone(std::string name, AlsaPcm::Handle pcm, AlsaPcm::Format format,
                   std::shared_ptr<AlsaCaptureCalls> calls);
    HRESULT Fail(const char* what, int error);
    HRESULT ReadChunk(CapturedSample* out);
    // Capture time of the first of the `frames` just read.
    LONGLONG CaptureTimeOf(snd_pcm_uframes_t frames);

    std::string name_;
    std::shared_ptr<AlsaCaptureCalls> calls_;
    AlsaPcm::Handle pcm_;
    AlsaPcm::Format format_;
    std::vector<ComPtr<IMFMediaType>> types_;
    bool configured_ = false;
    bool failed_ = false;
};
