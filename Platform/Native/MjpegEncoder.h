// Encodes I420 frames as baseline JPEG (libavcodec mjpeg) for the test
// camera's MJPG format. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class MjpegEncoder {
public:
    // Null when the encoder cannot be opened at that size.
    static std::unique_ptr<MjpegEncoder> Create(uint32_t width, uint32_t height);
    ~MjpegEncoder();

    // Encodes one tightly packed I420 frame; the JPEG stays valid until the
    // next Encode. Empty on failure.
    std::span<const uint8_t> Encode(const uint8_t* i420);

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
