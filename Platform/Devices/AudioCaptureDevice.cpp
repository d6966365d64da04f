/*
 * Offers the 16-bit formats of a native microphone as PCM media types and leaves the rest to the
 * base class.
 */
#include "Platform/Devices/AudioCaptureDevice.h"

#include "Platform/Devices/DeviceMediaTypes.h"

AudioCaptureDevice::AudioCaptureDevice(std::unique_ptr<AudioCapture> capture)
    : NativeCaptureDevice(std::move(capture), AUDCLNT_E_DEVICE_INVALIDATED, kPoolCapacity) {
    const auto& formats = Device().Formats();
    // Offer gets the index in the device's own list, so a skipped format does not shift those
    // after it.
    for (size_t i = 0; i < formats.size(); ++i) {
        // The reader and the encoder take 16-bit PCM only.
        if (formats[i].bitsPerSample == 16) Offer(i, DeviceMediaTypes::Pcm(formats[i].sampleRate, formats[i].channels));
    }
}
