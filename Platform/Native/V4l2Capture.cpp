#include "Platform/Native/V4l2Capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Native/V4l2Formats.h"

std::unique_ptr<V4l2Capture> V4l2Capture::Open(std::shared_ptr<V4l2Api> api, const std::string& path) {
    auto device = V4l2Handle::Open(std::move(api), path);
    if (!device) return nullptr;
    v4l2_capability capability{};
    if (device->Ioctl(VIDIOC_QUERYCAP, &capability) != 0) return nullptr;
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_STREAMING)) return nullptr;
    uint32_t bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)) return nullptr;
        bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    }
    auto formats = V4l2Formats::Formats(*device, bufferType);
    if (formats.empty()) return nullptr;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    std::string cardName(card, strnlen(card, sizeof(capability.card)));
    return std::unique_ptr<V4l2Capture>(
        new V4l2Capture(std::move(device), bufferType, path, std::move(cardName), std::move(formats)));
}

V4l2Capture::V4l2Capture(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, std::string path,
                         std::string cardName, std::vector<VideoCaptureFormat> formats)
    : device_(std::move(device)),
      bufferType_(bufferType),
      path_(std::move(path)),
      cardName_(std::move(cardName)),
      formats_(std::move(formats)) {}

V4l2Capture::~V4l2Capture() { Release(); }

bool V4l2Capture::Select(size_t index) {
    if (index >= formats_.size()) return false;
    Release();
    selected_ = index;
    return true;
}

void V4l2Capture::Stop() {
    // The buffers stay for the next Read, which streams again without
    // negotiating the format anew.
    if (stream_) stream_->StopStreaming();
}

void V4l2Capture::Release() {
    Stop();
    stream_.reset();
}

bool V4l2Capture::StartStreaming() {
    const VideoCaptureFormat& chosen = formats_[selected_];
    v4l2_format format{};
    V4l2Formats::Request(bufferType_, chosen.fourcc, chosen.width, chosen.height, &format);
    const bool set = device_->Ioctl(VIDIOC_S_FMT, &format) == 0;
    const int error = errno;
    // The answer of either buffer type; pix and pix_mp share width and height.
    uint32_t bytesPerLine = 0, sizeImage = 0;
    if (!set || format.fmt.pix.width != chosen.width || format.fmt.pix.height != chosen.height ||
        !V4l2Formats::Answer(format, &bytesPerLine, &sizeImage)) {
        NUV_LOG_ERROR(
            stringf("%s refused %ux%u; errno: %d", path_.c_str(), chosen.width, chosen.height, set ? 0 : error),
            "V4l2Camera::StartStreaming");
        return false;
    }
    // The frames must have the row pitch the format promised the encoder.
    if (chosen.stride != 0 && bytesPerLine != 0 && bytesPerLine != chosen.stride) {
        NUV_LOG_ERROR(
            stringf("%s streams rows of %u bytes where %u were proposed", path_.c_str(), bytesPerLine, chosen.stride),
            "V4l2Camera::StartStreaming");
        return false;
    }
    v4l2_streamparm parameters{};
    parameters.type = bufferType_;
    parameters.parm.capture.timeperframe = {chosen.rateDenominator, chosen.rateNumerator};
    device_->Ioctl(VIDIOC_S_PARM, &parameters);  // drivers without rate control keep their own
    stride_ = chosen.stride;
    stream_ = V4l2Stream::Start(device_, bufferType_, kBufferCount);
    return stream_ != nullptr;
}

CaptureResult V4l2Capture::Read(int timeoutMs, CaptureMemory& /*memory*/) {
    if (failed_) return {CaptureStatus::Lost, {}};
    CaptureResult result{CaptureStatus::Lost, {}};
    const bool streaming = stream_ ? stream_->IsStreaming() || stream_->Restart() : StartStreaming();
    if (streaming) result = stream_->Dequeue(timeoutMs);
    if (result.status == CaptureStatus::Lost) {
        failed_ = true;
        Release();
        return result;
    }
    result.frame.stride = stride_;
    return result;
}
