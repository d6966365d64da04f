/*
 * Answers whether a camera or a microphone exists by walking /dev or /dev/snd through AnyEntry,
 * which stops at the first match. A camera node is opened and queried, while a microphone is
 * recognised by its file name alone.
 */
#include "DeviceProbe.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

bool IsCaptureNode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability caps{};
    const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!queried) return false;
    // capabilities covers the whole device, device_caps just this node: a webcam's metadata node
    // would otherwise pass as a camera.
    const uint32_t nodeCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (nodeCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

bool AnyEntry(const char* folder, bool (*matches)(const std::string& path)) {
    std::error_code error;
    // A missing folder sets error and yields no entries, so the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (matches(entry.path().string())) return true;
    }
    return false;
}

}  // namespace

bool DeviceProbe::HasCamera() {
    return AnyEntry("/dev",
                    [](const std::string& path) { return path.rfind("/dev/video", 0) == 0 && IsCaptureNode(path); });
}

bool DeviceProbe::HasMicrophone() {
    return AnyEntry("/dev/snd", [](const std::string& path) {
        const std::string name = std::filesystem::path(path).filename().string();
        // pcmC0D0c is capture and matches; pcmC0D0p is playback and does not.
        return name.rfind("pcmC", 0) == 0 && !name.empty() && name.back() == 'c';
    });
}
