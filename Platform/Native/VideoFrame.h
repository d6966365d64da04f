// One captured picture as the native encoder reads it: the bytes of a raw
// frame (rows at `stride`) or of one JPEG, its time and duration (100-ns
// units), and an optional hold that keeps the bytes alive for as long as the
// encoder still reads them (so raw frames need no copy). Plain data.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PixelFormat { Nv12, I420, Yuy2, Mjpeg };

// acquire is called once for each reference the encoder keeps, release once
// when it lets go; both null: the bytes live as long as the call.
struct FrameHold {
    void* owner = nullptr;
    void (*acquire)(void* owner) = nullptr;
    void (*release)(void* owner) = nullptr;
};

struct VideoFrameView {
    const uint8_t* data = nullptr;
    size_t length = 0;
    int64_t time = 0;
    int64_t duration = 0;
    FrameHold hold;
};
