/*
 * Plays PCM samples on an ALSA device, acting as both the media sink and its one stream.
 * MFCreateAudioRenderer() opens the PCM; SetCurrentMediaType() merely records a format, and the
 * next Write() configures the hardware with it. ProcessSample() returns once the device has taken
 * the sample's whole frames or an error ends the write. The PCM, its format and the configured
 * flag share one mutex.
 */
#include "Platform/Devices/AudioRenderer.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/AlsaDeviceList.h"
#include "Platform/Devices/WideText.h"
#include "Platform/Media/MfGuids.h"

AudioRenderer::AudioRenderer(std::string name, AlsaPcm::Handle pcm) : name_(std::move(name)), pcm_(std::move(pcm)) {}

HRESULT AudioRenderer::GetCharacteristics(DWORD* characteristics) {
    if (characteristics == nullptr) return E_POINTER;
    *characteristics = MEDIASINK_FIXED_STREAMS;
    return S_OK;
}

HRESULT AudioRenderer::GetStreamSinkCount(DWORD* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT AudioRenderer::GetStreamSinkByIndex(DWORD index, IMFStreamSink** streamSink) {
    if (streamSink == nullptr) return E_POINTER;
    *streamSink = nullptr;
    if (index != 0) return MF_E_INVALIDINDEX;
    *streamSink = static_cast<IMFStreamSink*>(this);
    // The stream sink is this same object, so the caller's pointer needs a reference of its own.
    AddRef();
    return S_OK;
}

HRESULT AudioRenderer::Shutdown() {
    std::lock_guard lock(mutex_);
    if (!pcm_) return MF_E_SHUTDOWN;
    snd_pcm_drain(pcm_.get());
    // The empty handle is the shut-down mark: later writes, type changes and a second Shutdown()
    // find it under the mutex and return MF_E_SHUTDOWN.
    pcm_.reset();
    return S_OK;
}

HRESULT AudioRenderer::SetCurrentMediaType(IMFMediaType* type) {
    if (type == nullptr) return E_INVALIDARG;
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    // A missing sample size counts as 16 bits, but a missing rate or channel count reads as 0 and
    // is refused.
    if (subtype != MFAudioFormat_PCM || MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16) != 16 || !rate ||
        !channels)
        return MF_E_INVALIDMEDIATYPE;
    std::lock_guard lock(mutex_);
    if (!pcm_) return MF_E_SHUTDOWN;
    format_ = AlsaPcm::Format{rate, channels};
    // Drops audio still queued in the old format and stops the PCM so that it can be configured
    // anew. Whether the device supports the new format shows at the next write.
    if (configured_) snd_pcm_drop(pcm_.get());
    configured_ = false;
    return S_OK;
}

HRESULT AudioRenderer::ProcessSample(IMFSample* sample) {
    if (sample == nullptr) return E_INVALIDARG;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    // The buffer stays locked while ALSA reads from it, and is unlocked whether or not the write
    // succeeds.
    hr = Write(data, length);
    buffer->Unlock();
    return hr;
}

HRESULT AudioRenderer::Write(const BYTE* data, DWORD length) {
    // Held for the whole write, waits included, so Shutdown() cannot close the PCM in the middle
    // of it.
    std::lock_guard lock(mutex_);
    if (!pcm_) return MF_E_SHUTDOWN;
    if (!configured_) {
        if (const int result = AlsaPcm::Configure(pcm_.get(), format_); result < 0) {
            NUV_LOG_ERROR(stringf("Cannot play %u Hz x %u on %s: %s", format_.sampleRate, format_.channels,
                                  name_.c_str(), snd_strerror(result)),
                          "AudioRenderer::Write");
            return MF_E_INVALIDMEDIATYPE;
        }
        configured_ = true;
    }
    const DWORD frameBytes = format_.channels * 2;
    // Whole frames only: at 4 bytes a frame, 1922 bytes give 480 frames and the last 2 bytes are
    // not written.
    snd_pcm_uframes_t left = length / frameBytes;
    while (left > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), data, left);
        if (written == -EAGAIN) {
            if (snd_pcm_wait(pcm_.get(), kWriteTimeoutMs) <= 0) return E_FAIL;  // stalled device: no hang
            continue;
        }
        if (written < 0) {
            // After an underrun is recovered, data and left are unchanged, so the same frames are
            // offered again.
            if (snd_pcm_recover(pcm_.get(), static_cast<int>(written), 1) < 0) return E_FAIL;
            continue;
        }
        // The device may take part of the request. If it takes 300 of 480 stereo frames, data
        // moves on 1200 bytes and 180 frames remain.
        data += static_cast<size_t>(written) * frameBytes;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
    return S_OK;
}

HRESULT MFCreateAudioRenderer(IMFAttributes* attributes, IMFMediaSink** sink) {
    if (sink == nullptr) return E_POINTER;
    *sink = nullptr;
    std::string name = "default";
    LPWSTR endpoint = nullptr;
    UINT32 length = 0;
    if (attributes &&
        SUCCEEDED(attributes->GetAllocatedString(MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID, &endpoint, &length))) {
        // The text is converted before its allocation is freed. Without this attribute the name
        // stays `default`.
        name = WideText::ToUtf8(endpoint);
        CoTaskMemFree(endpoint);
    }
    AlsaPcm::Handle pcm = AlsaPcm::Open(name, SND_PCM_STREAM_PLAYBACK);
    if (!pcm) return MF_E_NOT_FOUND;
    *sink = static_cast<IMFMediaSink*>(new AudioRenderer(name, std::move(pcm)));
    return S_OK;
}

HRESULT EnumerateAudioRenderEndpoints(std::vector<std::string>* endpoints) {
    if (endpoints == nullptr) return E_POINTER;
    *endpoints = AlsaDeviceList::PlaybackEndpoints();
    return S_OK;
}
