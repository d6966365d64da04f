// An ALSA capture PCM as a microphone: one format (16-bit PCM at the PCM's
// preferred rate and channels), read in 20 ms chunks, one per period, into
// the memory the reader lends. A PCM that fails or disappears while open is
// lost and stays so; an overrun is recovered. Each chunk is stamped with the
// capture time of its first frame on CLOCK_MONOTONIC (100-ns units), from the
// PCM's period time stamp. Reader's thread.
#pragma once

#include <memory>
#include <string>

#include "Platform/Native/AlsaCaptureCalls.h"
#include "Platform/Native/AlsaPcm.h"
#include "Platform/Native/AudioCapture.h"

class AlsaCapture final : public AudioCapture {
public:
    // pcmName is opened for capture; its preferred format is asked of
    // formatName (the hw: device behind a plughw: one). Null when either
    // cannot be opened for capture or offers no 16-bit PCM.
    static std::unique_ptr<AlsaCapture> Open(const std::string& pcmName, const std::string& formatName,
                                             std::shared_ptr<AlsaCaptureCalls> calls = AlsaCaptureCalls::System());

    const std::vector<AudioCaptureFormat>& Formats() const override { return formats_; }
    bool Select(size_t index) override { return index == 0; }
    CaptureResult Read(int timeoutMs, CaptureMemory& memory) override;
    void Stop() override;

private:
    AlsaCapture(std::string name, AlsaPcm::Handle pcm, AlsaPcm::Format format, std::shared_ptr<AlsaCaptureCalls> calls);
    CaptureResult Fail(const char* what, int error);
    CaptureResult ReadChunk(CaptureMemory& memory);
    // After a failed wait or read: recovered (nothing read) or lost.
    CaptureResult Recover(const char* what, int error);
    // Capture time of the first of the `frames` just read.
    int64_t CaptureTimeOf(snd_pcm_uframes_t frames);

    std::string name_;
    std::shared_ptr<AlsaCaptureCalls> calls_;
    AlsaPcm::Handle pcm_;
    AlsaPcm::Format format_;
    std::vector<AudioCaptureFormat> formats_;
    bool configured_ = false;
    bool failed_ = false;
};
