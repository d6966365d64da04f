// Encodes I420 frames as baseline JPEG (libavcodec mjpeg) for the test
// camera's MJPG format. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Media/MediaBuffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class MjpegEncoder {
public:
    // Null when the encoder cannot be opened at that size.
    static std::unique_ptr<MjpegEncoder> Create(uint32_t width, uint32_t height);
    ~MjpegEncoder();

    // Encodes one tightly packed I420 frame into a new buffer; null on failure.
    ComPtr<IMFMediaBuffer> Encode(const uint8_t* i420);

private:
    MjpegEncoder() = default;

    struct Deleter {
        void operator()(AVCodecContext* context) const;
        void operator()(AVFrame* frame) const;
        void operator()(AVPacket* packet) const;
    };
    std::unique_ptr<AVCodecContext, Deleter> context_;
    std::unique_ptr<AVFrame, Deleter> frame_;
    std::unique_ptr<AVPacket, Deleter> packet_;
};
