// What the host chose of the media before Open: which camera and microphone,
// the picture size and rate, the bit rate and the encoder. Every default
// leaves the media as without a choice: the first devices, the camera's first
// native format, 3 Mbit/s, hardware encoders before the software one. A plain
// value, copied into each Open's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class EncoderChoice : int32_t { Auto = 0, X264 = 1, Vaapi = 2, V4l2M2m = 3 };

struct MediaChoices {
    static constexpr uint32_t kDefaultBitRate = 3000000;
    static constexpr uint32_t kMinBitRate = 16000;
    static constexpr uint32_t kMaxBitRate = 100000000;
    // The largest width or height (even ones only) and rate a host may ask for.
    static constexpr int32_t kMaxDimension = 8192;
    static constexpr int32_t kMaxFps = 240;

    // Empty: the first device. Digits: the device at that position in the
    // listed order. Otherwise a camera's path (/dev/video2) or a microphone's
    // ALSA name (hw:1,0), or either's listed name.
    std::string camera;
    std::string microphone;
    // 0: the camera's own. Width and height come together.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    // 0: kDefaultBitRate.
    uint32_t bitRate = 0;
    EncoderChoice encoder = EncoderChoice::Auto;

    uint32_t EffectiveBitRate() const { return bitRate == 0 ? kDefaultBitRate : bitRate; }
    bool AsksFormat() const { return width != 0 || fps != 0; }

    // "auto", "x264", "vaapi", "v4l2m2m".
    static constexpr const char* EncoderName(EncoderChoice choice) {
        switch (choice) {
            case EncoderChoice::X264: return "x264";
            case EncoderChoice::Vaapi: return "vaapi";
            case EncoderChoice::V4l2M2m: return "v4l2m2m";
            default: return "auto";
        }
    }
    static std::optional<EncoderChoice> EncoderFromName(const std::string& name) {
        for (const EncoderChoice choice :
             {EncoderChoice::Auto, EncoderChoice::X264, EncoderChoice::Vaapi, EncoderChoice::V4l2M2m}) {
            if (name == EncoderName(choice)) return choice;
        }
        return std::nullopt;
    }
};
