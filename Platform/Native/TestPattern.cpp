#include "Platform/Native/TestPattern.h"

#include <linux/videodev2.h>

#include <array>
#include <cassert>
#include <cstring>

namespace {

constexpr uint8_t kBright = 235;
constexpr uint8_t kDark = 16;

uint32_t BandHeight(uint32_t height) { return height / 8 < 8 ? 8 : height / 8; }

void FillChroma(uint8_t* plane, uint32_t count, uint8_t value) { std::memset(plane, value, count); }

}  // namespace

void TestPattern::RenderLuma(uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* luma, int step) {
    const size_t rowBytes = size_t{width} * step;
    const uint32_t band = BandHeight(height) < height ? BandHeight(height) : height;
    const uint32_t blockWidth = width / kNumberBits;
    // The ramp repeats every 128 values, so a row is a window into it. On the
    // stack: the widest frame needs under 8 KiB, and a frame allocates nothing.
    assert(width <= kMaxWidth);
    std::array<uint8_t, kMaxWidth + 128> ramp;
    for (size_t i = 0; i < width + 128; ++i) ramp[i] = static_cast<uint8_t>(32 + (i & 0x7F));
    const uint32_t shift = static_cast<uint32_t>(frameNumber * 4);
    const uint32_t barX = static_cast<uint32_t>((frameNumber * 8) % width);
    const uint32_t barEnd = barX + width / 32 + 1 < width ? barX + width / 32 + 1 : width;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = luma + static_cast<size_t>(y) * rowBytes;
        if (y > 0 && y < band) {
            for (uint32_t x = 0; x < width; ++x)
                row[size_t{x} * step] = luma[size_t{x} * step];  // same as the band's first row
            continue;
        }
        if (y == 0) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t bit = blockWidth ? x / blockWidth : kNumberBits;
                const bool set = bit < kNumberBits && ((frameNumber >> (kNumberBits - 1 - bit)) & 1);
                row[size_t{x} * step] = set ? kBright : kDark;
            }
            continue;
        }
        const uint8_t* source = ramp.data() + ((y + shift) & 0x7F);
        if (step == 1) {
            std::memcpy(row, source, width);
            std::memset(row + barX, kBright, barEnd - barX);
        } else {
            for (uint32_t x = 0; x < width; ++x) row[size_t{x} * step] = x >= barX && x < barEnd ? kBright : source[x];
        }
    }
}

void TestPattern::Render(uint32_t fourcc, uint32_t width, uint32_t height, uint64_t frameNumber, uint8_t* out) {
    const uint8_t u = static_cast<uint8_t>(96 + (frameNumber % 64));
    const uint8_t v = static_cast<uint8_t>(160 - (frameNumber % 64));
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        RenderLuma(width, height, frameNumber, out, 2);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = out + static_cast<size_t>(y) * width * 2;
            for (uint32_t x = 0; x + 1 < width; x += 2) {
                row[x * 2 + 1] = u;
                row[x * 2 + 3] = v;
            }
        }
        return;
    }
    RenderLuma(width, height, frameNumber, out, 1);
    uint8_t* chroma = out + static_cast<size_t>(width) * height;
    const uint32_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const uint32_t chromaCount = chromaWidth * chromaHeight;
    if (fourcc == V4L2_PIX_FMT_YUV420) {
        FillChroma(chroma, chromaCount, u);
        FillChroma(chroma + chromaCount, chromaCount, v);
        return;
    }
    for (uint32_t i = 0; i < chromaCount; ++i) {
        chroma[size_t{2} * i] = u;
        chroma[size_t{2} * i + 1] = v;
    }
}

void TestPattern::RenderFlash(uint32_t fourcc, uint32_t width, uint32_t height, uint8_t* out) {
    constexpr uint8_t kNeutral = 128;
    const size_t pixels = size_t{width} * height;
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        for (size_t i = 0; i < pixels; ++i) {
            out[2 * i] = kBright;
            out[2 * i + 1] = kNeutral;
        }
        return;
    }
    std::memset(out, kBright, pixels);
    const size_t chroma = size_t{(width + 1) / 2} * ((height + 1) / 2);
    std::memset(out + pixels, kNeutral, 2 * chroma);
}

uint32_t TestPattern::ReadFrameNumber(const uint8_t* luma, uint32_t stride, uint32_t width, uint32_t height) {
    const uint32_t blockWidth = width / kNumberBits;
    const uint32_t y = BandHeight(height) / 2;
    uint32_t number = 0;
    for (int bit = 0; bit < kNumberBits; ++bit) {
        const uint8_t value =
            luma[static_cast<size_t>(y) * stride + static_cast<size_t>(bit) * blockWidth + blockWidth / 2];
        number = (number << 1) | (value > (kBright + kDark) / 2 ? 1u : 0u);
    }
    return number;
}
