// Which H.264 encoders this machine can run, each with the reason when it
// cannot: libx264, VAAPI (libavcodec's h264_vaapi on a DRM render node) and
// V4L2 memory-to-memory (h264_v4l2m2m on a /dev/video* node that encodes
// H.264). Looks at libavcodec and the device nodes; opens nothing for long.
// Any thread.
#pragma once

#include <string>
#include <vector>

struct H264EncoderAvailability {
    std::string name;  // "x264", "vaapi", "v4l2m2m"
    bool available = false;
    std::string reason;  // why not, when not; the device used, when available
    std::string device;  // the render node or video node found
};

class H264EncoderProbe {
public:
    static H264EncoderAvailability X264();
    static H264EncoderAvailability Vaapi();
    static H264EncoderAvailability V4l2M2m();
    // Hardware first, in the order they are tried, then x264.
    static std::vector<H264EncoderAvailability> All();
};
