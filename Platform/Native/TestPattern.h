// The test camera's picture: a moving diagonal gradient with a moving bar,
// and the frame number burned into the top band as 24 blocks (most
// significant bit first, bright = 1) that survive lossy coding. Pure logic.
#pragma once

#include <cstdint>

class TestPattern {
public:
    static constexpr int kNumberBits = 24;
    // The widest frame it renders (TestDeviceFormat's limit).
    static constexpr uint32_t kMaxWidth = 7680;

    // Renders frame `frameNumber` as NV12, YU12 or YUYV (V4L2 fourcc; packed,
    // the default stride) into `out`, which holds the whole frame; width at
    // most kMaxWidth.
    static void Render(uint32_t fourcc, uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* out);
    // The sync mark: a frame all white (Y = 235) with neutral chroma.
    static void RenderFlash(uint32_t fourcc, uint32_t width, uint32_t height, uint8_t* out);
    // Reads the burned-in number back from a luma plane.
    static uint32_t ReadFrameNumber(const uint8_t* luma, uint32_t stride, uint32_t width, uint32_t height);

private:
    // One luma row for every row below the band: the picture is this ramp
    // shifted by the row, with the bar drawn over it.
    static void RenderLuma(uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* luma, int step);
};
