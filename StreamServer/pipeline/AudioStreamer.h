// Owns the audio pipeline: microphone -> PCM ring (5) -> AAC encoder ->
// encoded ring (10) -> RTP AAC sender -> UDP. Every operation is called by
// the controller's worker thread; the runners' threads share only the rings
// and the runners' flags.
#pragma once

#include <string>

#include <memory>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/pipeline/AacEncoderRunner.h"
#include "StreamServer/rtp/AudioStreamInfo.h"
#include "StreamServer/pipeline/PipelineStreamer.h"
#include "StreamServer/pipeline/MicrophoneRunner.h"
#include "StreamServer/rtp/RtpAacRunner.h"

class AudioStreamer : public PipelineStreamer {
public:
    static constexpr uint32_t kMicrophoneRingCapacity = 5;
    static constexpr uint32_t kEncodedRingCapacity = 10;

    AudioStreamer() : PipelineStreamer("AudioStreamer") {}
    ~AudioStreamer() override;
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // Opens the microphone, configures the encoder and fills info (sample
    // rate, AAC AudioSpecificConfig, SSRC).
    // microphone: the chosen device (see MediaChoices); empty: the first.
    ErrorCode Setup(AudioStreamInfo* info, const std::string& microphone = "");
    // Connects the RTP sender to the client's audio port for one session.
    // The socket form of SessionStreamer comes down to the target one.
    using SessionStreamer::SetClient;
    ErrorCode SetClient(const RtpTrackTarget& target, uint32_t ssrc) override;
    // Starts the RTP sender, the encoder and the microphone, in this order.
    ErrorCode Start() override;

    // AudioSpecificConfig of AAC-LC: object type 2 (5 bits), frequency index
    // (4 bits: 4 = 44100 Hz, 3 otherwise), channel configuration (4 bits), 3 zero bits.
    static uint16_t AudioConfig(uint32_t sampleRate, uint32_t channels);

private:
    void CreatePipeline();

    std::unique_ptr<MicrophoneRunner> microphoneRunner;
    std::unique_ptr<AacEncoderRunner> aacEncoderRunner;
    std::unique_ptr<RtpAacRunner> rtpAacRunner;
    std::unique_ptr<RingBufferIMFSample> microphoneSampleRingBuffer;
    std::unique_ptr<RingBufferIMFSample> aacEncodedRingBuffer;
    uint32_t sampleRate = 0;  // the rate in the stream record, for the RTP timestamps
};
