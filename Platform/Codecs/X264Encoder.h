// libavcodec's libx264 set up for live streaming: Baseline, VBV rate control,
// one thread and one slice per frame (no frame-thread delay), SPS/PPS both in
// extradata and in-band before every IDR. Not thread-safe: one encoder
// thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Codecs/AvPtr.h"
#include "Platform/Media/MfTypes.h"

struct X264Settings {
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
    // What the encoder reads: NV12 and I420 frames go in as they come.
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
};

struct EncodedPicture {
    std::vector<uint8_t> bytes;  // Annex B
    int64_t pts = 0;
    bool keyFrame = false;
};

class X264Encoder {
public:
    HRESULT Open(const X264Settings& settings);
    void Close();
    bool IsOpen() const { return context_ != nullptr; }

    // SPS and PPS, Annex B, as the encoder wrote them at Open.
    const std::vector<uint8_t>& SequenceHeader() const { return sequenceHeader_; }
    // A picture of the opened size and pixel format to fill before Encode.
    AVFrame* InputFrame() { return frame_.get(); }

    // Encodes InputFrame with the given pts; the pictures that come out are
    // appended to out (none while the encoder holds frames back).
    HRESULT Encode(int64_t pts, bool forceIdr, std::vector<EncodedPicture>* out);
    // The same for a frame of the caller's (opened size and pixel format).
    HRESULT Encode(AVFrame* input, int64_t pts, bool forceIdr, std::vector<EncodedPicture>* out);
    // Ends the stream and appends what the encoder held back; Open again to continue.
    HRESULT Drain(std::vector<EncodedPicture>* out);
    // Hands back the bytes of a picture that has been written out, so the
    // next pictures reuse their memory instead of allocating their own.
    void Recycle(std::vector<uint8_t>&& bytes);

private:
    HRESULT Receive(std::vector<EncodedPicture>* out);

    static constexpr size_t kMaxSpareBuffers = 4;

    // Packet memory comes from a pool, so a steady stream reuses the same few
    // buffers; the pool is replaced by a larger one when a packet outgrows it.
    struct PacketPool {
        AvBufferPoolPtr pool;
        size_t size = 0;
    };
    static int GetPacketBuffer(AVCodecContext* context, AVPacket* packet, int flags);

    std::unique_ptr<PacketPool> packetPool_ = std::make_unique<PacketPool>();  // outlives context_
    AvCodecContextPtr context_;
    AvFramePtr frame_;
    AvPacketPtr packet_;
    std::vector<uint8_t> sequenceHeader_;
    std::vector<std::vector<uint8_t>> spare_;  // reserved on first use, so Recycle allocates once
};
