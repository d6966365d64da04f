#include "Platform/Native/TestDeviceFormat.h"

#include <charconv>

namespace {

// Reads a decimal number at `pos` and moves past it; no sign, no spaces.
std::optional<uint32_t> ReadNumber(const std::string& text, size_t* pos) {
    uint32_t value = 0;
    const char* begin = text.data() + *pos;
    const char* end = text.data() + text.size();
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc()) return std::nullopt;
    *pos += static_cast<size_t>(next - begin);
    return value;
}

bool Expect(const std::string& text, size_t* pos, char c) {
    if (*pos >= text.size() || text[*pos] != c) return false;
    ++*pos;
    return true;
}

std::optional<uint32_t> PixelFormatOf(const std::string& name) {
    if (name == "NV12") return V4L2_PIX_FMT_NV12;
    if (name == "I420") return V4L2_PIX_FMT_YUV420;
    if (name == "YUY2") return V4L2_PIX_FMT_YUYV;
    if (name == "MJPG") return V4L2_PIX_FMT_MJPEG;
    return std::nullopt;
}

}  // namespace

std::optional<TestCameraFormat> TestDeviceFormat::ParseCamera(const std::string& text) {
    size_t pos = 0;
    TestCameraFormat format;
    const auto width = ReadNumber(text, &pos);
    if (!width || !Expect(text, &pos, 'x')) return std::nullopt;
    const auto height = ReadNumber(text, &pos);
    if (!height || !Expect(text, &pos, '@')) return std::nullopt;
    const auto fps = ReadNumber(text, &pos);
    if (!fps) return std::nullopt;
    if (pos < text.size()) {
        if (!Expect(text, &pos, ':')) return std::nullopt;
        const auto fourcc = PixelFormatOf(text.substr(pos));
        if (!fourcc) return std::nullopt;
        format.fourcc = *fourcc;
    }
    if (*width < 96 || *width > 7680 || *height < 64 || *height > 4320 || *width % 2 || *height % 2)
        return std::nullopt;
    if (*fps < 1 || *fps > kMaxFps) return std::nullopt;
    format.width = *width;
    format.height = *height;
    format.fps = *fps;
    return format;
}

std::optional<TestMicrophoneFormat> TestDeviceFormat::ParseMicrophone(const std::string& text) {
    size_t pos = 0;
    const auto rate = ReadNumber(text, &pos);
    if (!rate || !Expect(text, &pos, 'x')) return std::nullopt;
    const auto channels = ReadNumber(text, &pos);
    if (!channels || pos != text.size()) return std::nullopt;
    if (*rate < 8000 || *rate > 192000 || *channels < 1 || *channels > 8) return std::nullopt;
    return TestMicrophoneFormat{*rate, *channels, false};
}
