// Which of a camera's formats serves a size and rate the host asked for.
// Nothing asked: the first format, as without a choice. A size the camera
// offers is taken as it is; otherwise the nearest offered size of the same
// aspect, then of a close aspect (within a tenth), when it is near (within a
// quarter of the asked width and height); otherwise the smallest offered size that covers the
// asked one (same aspect first) is scaled to it. The rate: the asked one
// among the formats of that size, else the nearest; frames are dropped to
// the asked rate when only faster ones are offered and none is near. Sizes
// or rates beyond what the camera offers are refused with what it does
// offer. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct OfferedVideoFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;
};

struct CameraFormatPick {
    size_t index = 0;    // of the offered format the camera streams
    uint32_t width = 0;  // what the encoder makes: the format's size, or the asked one it is scaled to
    uint32_t height = 0;
    // The rate the encoder is told: 0/1 when no rate was asked (it keeps its
    // own), the asked one when frames are dropped, the format's otherwise.
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;
    bool scaled = false;
    bool dropsFrames = false;  // the format is faster than fps: frames are left out to reach it
    std::string note;          // what differs from the request, said once at start; empty when nothing does
};

class CameraFormatChoice {
public:
    static constexpr uint32_t kMinDimension = 32;

    // width and height 0: no size asked; fps 0: no rate asked. nullopt with
    // *error set when the request is out of the camera's range.
    static std::optional<CameraFormatPick> Choose(const std::vector<OfferedVideoFormat>& offered, uint32_t width,
                                                  uint32_t height, uint32_t fps, std::string* error);
    // "640x480 at 30 fps, 1280x720 at 30 and 10 fps": each size once, in the camera's order.
    static std::string Describe(const std::vector<OfferedVideoFormat>& offered);
};
