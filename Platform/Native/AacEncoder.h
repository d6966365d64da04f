// libavcodec's native AAC-LC encoder fed with interleaved 16-bit PCM:
// buffers input of any length, converts whole 1024-sample frames to planar
// float (libswresample) and gives raw access units one at a time. Plain C++
// without the media platform; failures are logged where they happen. Not
// thread-safe: one encoder thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Native/AvPtr.h"

struct AacUnit {
    std::vector<uint8_t> bytes;  // raw access unit, no ADTS header
    int64_t index = 0;           // access units since Open or Reset
};

class AacEncoder {
public:
    static constexpr int kFrameSamples = 1024;

    enum class Result { Unit, NeedInput, Failed };

    bool Open(int sampleRate, int channels, int64_t bitRate);
    bool IsOpen() const { return context_ != nullptr; }
    // Empties the buffers and restarts the stream (counters from 0).
    // False when it is not open or cannot be opened again.
    bool Reset();

    // The encoder's AudioSpecificConfig (its first two bytes are object type,
    // frequency index and channel configuration).
    const std::vector<uint8_t>& Config() const { return config_; }
    // Samples the encoder puts out ahead of the input (its priming): a
    // decoder's output of unit k begins with input sample k * 1024 - delay.
    int Delay() const { return context_ ? context_->initial_padding : 0; }
    // Interleaved 16-bit PCM; partial sample frames wait for the rest.
    void Push(const uint8_t* data, size_t length);
    // Sample frames buffered and not yet encoded.
    size_t BufferedFrames() const { return (pcm_.size() - pcmStart_) / static_cast<size_t>(2 * channels_); }
    // Unit with the next unit, NeedInput when more input is needed.
    Result Next(AacUnit* unit);
    // Encodes what is buffered (a short last frame) and appends every unit
    // left; Reset follows, so the encoder is ready for a new stream.
    bool Drain(std::vector<AacUnit>* units);

private:
    bool SendFrame(int samples);
    Result Receive(AacUnit* unit);

    int sampleRate_ = 0;
    int channels_ = 0;
    int64_t bitRate_ = 0;
    AvCodecContextPtr context_;
    SwrContextPtr resampler_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    std::vector<uint8_t> config_;
    std::vector<uint8_t> pcm_;
    size_t pcmStart_ = 0;  // bytes of pcm_ already encoded
    int64_t nextPts_ = 0;
    int64_t unitIndex_ = 0;
};
