#include "StreamServer/pipeline/AudioStreamer.h"

#include <sys/random.h>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

// A 32-bit value from the kernel's secure random source.
bool SecureRandom(uint32_t* value) {
    return getrandom(value, sizeof(*value), 0) == static_cast<ssize_t>(sizeof(*value));
}

}  // namespace

AudioStreamer::~AudioStreamer() {
    // As the video streamer: from the sender back to the source, then the rings.
    rtpAacRunner.reset();
    aacEncoderRunner.reset();
    microphoneRunner.reset();
    microphoneSampleRingBuffer.reset();
    aacEncodedRingBuffer.reset();
}

uint16_t AudioStreamer::AudioConfig(uint32_t rate, uint32_t channels) {
    return static_cast<uint16_t>(((rate == 44100 ? 0x240u : 0x230u) | channels) << 3);
}

void AudioStreamer::CreatePipeline() {
    const auto install = [this](RunnerBase& runner) { InstallErrorReport(runner); };
    if (!microphoneRunner) {
        microphoneRunner = std::make_unique<MicrophoneRunner>();
        microphoneRunner->SetThreadName("nuv-mic");
        install(*microphoneRunner);
    }
    if (!aacEncoderRunner) {
        aacEncoderRunner = std::make_unique<AacEncoderRunner>();
        aacEncoderRunner->SetThreadName("nuv-aacenc");
        install(*aacEncoderRunner);
    }
    if (!rtpAacRunner) {
        rtpAacRunner = std::make_unique<RtpAacRunner>();
        rtpAacRunner->SetThreadName("nuv-rtp-audio");
        install(*rtpAacRunner);
    }
    if (!microphoneSampleRingBuffer)
        microphoneSampleRingBuffer = std::make_unique<RingBufferIMFSample>(kMicrophoneRingCapacity);
    if (!aacEncodedRingBuffer) aacEncodedRingBuffer = std::make_unique<RingBufferIMFSample>(kEncodedRingCapacity);
    SetRunners(microphoneRunner.get(), aacEncoderRunner.get(), rtpAacRunner.get());
}

ErrorCode AudioStreamer::Setup(AudioStreamInfo* info, const std::string& microphone) {
    constexpr const char* kFunction = "AudioStreamer::Setup";
    if (initialized) {
        NUV_LOG_ERROR("AudioStreamer already setup", kFunction);
        return Success;
    }
    if (info == nullptr) {
        NUV_LOG_ERROR("Invalid parameter", kFunction);
        return InvalidParameter;
    }
    CreatePipeline();
    ErrorCode result = microphoneRunner->Setup(microphoneSampleRingBuffer.get(), microphone);
    if (result != Success) {
        NUV_LOG_ERROR("Failed to setup microphone", kFunction);
        return result;
    }
    result = aacEncoderRunner->Setup(microphoneRunner->GetOutputMediaType().Get(), microphoneSampleRingBuffer.get(),
                                     aacEncodedRingBuffer.get());
    if (result != Success) {
        NUV_LOG_ERROR("Failed to setup AAC encoder", kFunction);
        return result;
    }
    sampleRate = microphoneRunner->GetSampleRate();
    info->sampleRate = sampleRate;
    info->audioConfig = AudioConfig(sampleRate, microphoneRunner->GetChannelCount());
    uint32_t ssrc = 0;
    if (!SecureRandom(&ssrc)) {
        NUV_LOG_ERROR("Failed to generate random number for SSRC Audio", kFunction);
        ssrc = 0;
    }
    info->ssrc = ssrc;
    initialized = true;
    return Success;
}

ErrorCode AudioStreamer::SetClient(const RtpTrackTarget& target, uint32_t ssrc) {
    if (!initialized) {
        NUV_LOG_ERROR("AudioStreamer is not initialized", "AudioStreamer::SetClient");
        return RtpAudioError;
    }
    return rtpAacRunner->Setup(target, ssrc, aacEncodedRingBuffer.get(), sampleRate);
}

ErrorCode AudioStreamer::Start() {
    constexpr const char* kFunction = "AudioStreamer::Start";
    if (!initialized) {
        NUV_LOG_ERROR("AudioStreamer not initialized", kFunction);
        return AudioStreamerError;
    }
    RearmErrorReport();
    // No runner thread is alive here: audio left over from the previous
    // client would reach the next one with stale times.
    microphoneSampleRingBuffer->Clear();
    aacEncodedRingBuffer->Clear();
    // Consumers first, so nothing produced waits for a stage not yet running.
    if (rtpAacRunner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start RTP packet sending", kFunction);
        return AudioStreamerError;
    }
    if (aacEncoderRunner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start AAC encoder", kFunction);
        return AudioStreamerError;
    }
    if (microphoneRunner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start microphone", kFunction);
        return AudioStreamerError;
    }
    return Success;
}
