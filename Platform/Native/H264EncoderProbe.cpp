/*
 * Each hardware probe works in two steps: the codec is looked up by name in libavcodec, then the
 * matching device nodes are tried in order until one works; the software encoder needs just the
 * lookup. A failure at either step becomes a result that carries its reason. The probes share no
 * state, and whatever device they open is released again before they return.
 */
#include "Platform/Native/H264EncoderProbe.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "Logging/stringf.h"
#include "Platform/Native/AvPtr.h"

namespace {

// Device nodes of `folder` whose name starts with `prefix`, in numeric order.
std::vector<std::string> Nodes(const char* folder, const std::string& prefix) {
    std::vector<std::string> nodes;
    std::error_code error;
    // With the error_code overload a folder that cannot be opened gives an empty loop instead of
    // an exception, so the caller simply sees no nodes.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) nodes.push_back(entry.path().string());
    }
    // Shorter paths come first, which puts video2 before video10; plain string order would put
    // video10 first.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return nodes;
}

bool HasFormat(int fd, v4l2_buf_type type, uint32_t fourcc) {
    // The driver numbers its formats from 0 and fails the call past the last one. That failure
    // ends the loop, and an ioctl error of another kind also counts as "not offered".
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = type;
        if (::ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) return false;
        if (description.pixelformat == fourcc) return true;
    }
}

// A memory-to-memory node whose output side (what it makes) offers H.264.
bool EncodesH264(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability caps{};
    bool encodes = false;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
        // capabilities covers the whole physical device, device_caps just the node that was
        // opened. Without this choice a node could pass because of what a sibling node can do.
        const uint32_t nodeCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (nodeCaps & V4L2_CAP_VIDEO_M2M_MPLANE) {
            // Formats are listed per buffer type, so the type asked for has to match the
            // single-planar or multi-planar capability found.
            encodes = HasFormat(fd, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE, V4L2_PIX_FMT_H264);
        } else if (nodeCaps & V4L2_CAP_VIDEO_M2M) {
            encodes = HasFormat(fd, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_PIX_FMT_H264);
        }
    }
    ::close(fd);
    return encodes;
}

H264EncoderAvailability Missing(const char* name, const char* codec) {
    return {name, false, stringf("this libavcodec has no %s encoder", codec), ""};
}

}  // namespace

H264EncoderAvailability H264EncoderProbe::X264() {
    if (avcodec_find_encoder_by_name("libx264") == nullptr) return Missing("x264", "libx264");
    return {"x264", true, "libx264, software", ""};
}

H264EncoderAvailability H264EncoderProbe::Vaapi() {
    if (avcodec_find_encoder_by_name("h264_vaapi") == nullptr) return Missing("vaapi", "h264_vaapi");
    const std::vector<std::string> nodes = Nodes("/dev/dri", "renderD");
    if (nodes.empty()) return {"vaapi", false, "no DRM render node (/dev/dri/renderD*)", ""};
    std::string failures;
    for (const std::string& node : nodes) {
        AVBufferRef* device = nullptr;
        const int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
        // Opening was the whole test, so the device is released at once; after a failure the
        // pointer is null, which the unref accepts.
        av_buffer_unref(&device);
        if (result >= 0) return {"vaapi", true, "h264_vaapi on " + node, node};
        char text[AV_ERROR_MAX_STRING_SIZE];
        // Failures add up over the nodes, so two that fail give "renderD128: reason, renderD129:
        // reason", with full paths.
        failures += stringf("%s%s: %s", failures.empty() ? "" : ", ", node.c_str(), AvErrorText(result, text));
    }
    return {"vaapi", false, "VAAPI does not open on " + failures, ""};
}

H264EncoderAvailability H264EncoderProbe::V4l2M2m() {
    if (avcodec_find_encoder_by_name("h264_v4l2m2m") == nullptr) return Missing("v4l2m2m", "h264_v4l2m2m");
    for (const std::string& node : Nodes("/dev", "video")) {
        if (EncodesH264(node)) return {"v4l2m2m", true, "h264_v4l2m2m on " + node, node};
    }
    return {"v4l2m2m", false, "no V4L2 memory-to-memory H.264 encoder among /dev/video*", ""};
}

std::vector<H264EncoderAvailability> H264EncoderProbe::All() { return {Vaapi(), V4l2M2m(), X264()}; }
