// A microphone (AudioCapture) as the source reader drives it: its 16-bit
// formats as native PCM media types, its chunks as pooled samples, its loss
// as AUDCLNT_E_DEVICE_INVALIDATED. Threads as CaptureDevice.
#pragma once

#include "Platform/Devices/NativeCaptureDevice.h"
#include "Platform/Native/AudioCapture.h"

class AudioCaptureDevice final : public NativeCaptureDevice<AudioCapture> {
public:
    // Chunks in the PCM ring and the encoder, plus the one being filled.
    static constexpr size_t kPoolCapacity = 16;

    explicit AudioCaptureDevice(std::unique_ptr<AudioCapture> capture);

    bool IsVideo() const override { return false; }
};
