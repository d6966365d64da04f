// H.264 for live streaming with libx264 through libavcodec: Baseline (or
// Main/High), VBV rate control, one thread and one slice per frame (no
// frame-thread delay), SPS/PPS in the sequence header and in-band before
// every IDR, an IDR at least every 2 s. Raw NV12 and I420 frames are read
// where they lie, at their stride (the frame's hold keeps them alive); YUY2
// and MJPEG are converted first, as are frames of another size (scaled). Each picture keeps its frame's time.
// Plain C++ without the media platform; not thread-safe: one encoder thread
// at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Native/AvPtr.h"
#include "Platform/Native/H264CodecBackend.h"
#include "Platform/Native/PixelConverter.h"
#include "Platform/Native/VideoFrame.h"

struct H264EncoderSettings {
    int width = 0;
    int height = 0;
    int fpsNumerator = 30;
    int fpsDenominator = 1;
    int64_t bitRate = 3000000;
    int profile = 66;  // 66 Baseline, 77 Main, 100 High
    bool lowLatency = true;
    // Slice limits: 0 = none (one slice per frame with one thread).
    int sliceMaxBytes = 0;
    int sliceMaxMacroblocks = 0;
    const char* preset = "ultrafast";
    PixelFormat input = PixelFormat::I420;
    uint32_t inputStride = 0;  // raw formats' row pitch; 0: packed rows
    // The frames' own size when it differs from the picture's: they are scaled. 0: the picture's.
    int inputWidth = 0;
    int inputHeight = 0;
    // Another libavcodec encoder than libx264 (not owned; outlives the
    // encoder); null: libx264. Its frames are always converted.
    H264CodecBackend* backend = nullptr;
};

struct EncodedFrame {
    std::vector<uint8_t> bytes;  // Annex B
    int64_t time = 0;
    int64_t duration = 0;
    bool keyFrame = false;
};

class H264Encoder {
public:
    enum class Result { Ok, BadFrame, Failed };
    static constexpr int64_t kMaxIdrInterval = 20000000;  // 2 s in 100-ns units

    // False (logged) when libx264 is missing or refuses the settings.
    bool Open(const H264EncoderSettings& settings);
    void Close();
    bool IsOpen() const { return context_ != nullptr; }
    const H264EncoderSettings& Settings() const { return settings_; }
    // "libx264" or the backend's codec.
    const char* CodecName() const;

    // SPS and PPS, Annex B, as the encoder wrote them at Open.
    const std::vector<uint8_t>& SequenceHeader() const { return sequenceHeader_; }
    // The next picture is an IDR with SPS/PPS in front.
    void RequestIdr() { idrRequested_ = true; }
    // Encodes one frame; the pictures that come out are appended to out
    // (none while the encoder holds frames back). BadFrame: too short or
    // undecodable, nothing encoded.
    Result Encode(const VideoFrameView& frame, std::vector<EncodedFrame>* out);
    // Appends what the encoder held back, then opens it again for the next stream.
    Result Drain(std::vector<EncodedFrame>* out);
    // Hands back the bytes of a picture that has been written out, so the
    // next pictures reuse their memory instead of allocating their own.
    void Recycle(std::vector<uint8_t>&& bytes);

private:
    struct Picture {
        std::vector<uint8_t> bytes;
        int64_t pts = 0;
        bool keyFrame = false;
    };
    // Sample time and duration by pts: pts count up from 0, and an encoder
    // holds back far fewer frames than this (none in low-latency mode).
    struct FrameTimes {
        int64_t pts = -1;
        int64_t time = 0;
        int64_t duration = 0;
    };
    static constexpr size_t kTimesRing = 64;
    static constexpr size_t kMaxSpareBuffers = 4;

    bool OpenCodec();
    // libx264's own options, or the backend's preparation.
    bool PrepareCodec(AVCodecContext* context, AVDictionary** options);
    // The parameter sets in front of a key picture that lacks them (hardware encoders).
    void PrependParameterSets(Picture* picture) const;
    bool EncodesInPlace() const;
    bool WrapInput(const VideoFrameView& frame, int64_t pts);
    Result Send(AVFrame* input, int64_t pts, bool forceIdr);
    Result Receive();
    void Collect(std::vector<EncodedFrame>* out);

    // Packet memory comes from a pool, so a steady stream reuses the same few
    // buffers; the pool is replaced by a larger one when a packet outgrows it.
    struct PacketPool {
        AvBufferPoolPtr pool;
        size_t size = 0;
    };
    static int GetPacketBuffer(AVCodecContext* context, AVPacket* packet, int flags);

    H264EncoderSettings settings_;
    // The holds of frames libavcodec may still reference, by pts; declared
    // before the codec objects, so they outlive every reference.
    std::array<FrameHold, kTimesRing> holds_{};
    std::unique_ptr<PacketPool> packetPool_ = std::make_unique<PacketPool>();  // outlives context_
    AvCodecContextPtr context_;
    AvFramePtr frame_;
    AvFramePtr wrapped_{av_frame_alloc()};
    AvPacketPtr packet_;
    PixelConverter converter_;
    std::vector<uint8_t> sequenceHeader_;
    std::vector<std::vector<uint8_t>> spare_;  // reserved on first use, so Recycle allocates once
    std::vector<Picture> pictures_;
    std::array<FrameTimes, kTimesRing> times_{};
    bool idrRequested_ = true;
    int64_t lastIdrTime_ = 0;
    int64_t nextPts_ = 0;
};
