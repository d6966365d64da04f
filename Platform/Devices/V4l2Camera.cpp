/*
 * Probes a V4L2 node, then streams from it on demand. Open checks the capabilities, settles the
 * buffer type and collects the native types, of which SelectNativeType picks one by index. Read
 * starts a stream when there is none, negotiating the chosen format with the driver, and wraps
 * each dequeued buffer in a timestamped sample. The buffer type settled in Open is used for the
 * format, rate and streaming calls that follow. A failed start or dequeue sets failed_, after
 * which Read refuses to go on.
 */
#include "Platform/Devices/V4l2Camera.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/V4l2Formats.h"

std::unique_ptr<V4l2Camera> V4l2Camera::Open(std::shared_ptr<V4l2Api> api, const std::string& path) {
    auto device = V4l2Handle::Open(std::move(api), path);
    if (!device) return nullptr;
    v4l2_capability capability{};
    if (device->Ioctl(VIDIOC_QUERYCAP, &capability) != 0) return nullptr;
    // capabilities covers the whole physical device; device_caps, when the flag says it is filled,
    // covers just the node that was opened.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_STREAMING)) return nullptr;
    uint32_t bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A node that reports both kinds is driven as single-planar.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)) return nullptr;
        bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    }
    auto types = V4l2Formats::NativeTypes(*device, bufferType);
    if (types.empty()) return nullptr;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // card is a fixed-size array, so the length is bounded in case it holds no terminator.
    std::string cardName(card, strnlen(card, sizeof(capability.card)));
    return std::unique_ptr<V4l2Camera>(
        new V4l2Camera(std::move(device), bufferType, path, std::move(cardName), std::move(types)));
}

V4l2Camera::V4l2Camera(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, std::string path, std::string cardName,
                       std::vector<ComPtr<IMFMediaType>> types)
    : device_(std::move(device)),
      bufferType_(bufferType),
      path_(std::move(path)),
      cardName_(std::move(cardName)),
      types_(std::move(types)) {}

V4l2Camera::~V4l2Camera() { Stop(); }

HRESULT V4l2Camera::SelectNativeType(size_t index) {
    if (index >= types_.size()) return MF_E_INVALIDMEDIATYPE;
    // Dropping the stream makes the next Read start one with the new type; failed_ stays as it
    // was.
    Stop();
    selected_ = index;
    return S_OK;
}

void V4l2Camera::Stop() {
    // Frames still out share ownership of the stream, so reset alone might not run its destructor;
    // streaming has to end explicitly.
    if (stream_) stream_->StopStreaming();
    stream_.reset();
}

HRESULT V4l2Camera::StartStreaming() {
    IMFMediaType* type = types_[selected_].Get();
    GUID subtype{};
    UINT32 width = 0, height = 0, rateNumerator = 0, rateDenominator = 0;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &rateNumerator, &rateDenominator);
    v4l2_format format{};
    V4l2Formats::Request(bufferType_, V4l2Formats::PixelFormatOf(subtype).value_or(0), width, height, &format);
    const bool set = device_->Ioctl(VIDIOC_S_FMT, &format) == 0;
    // Taken at once, before another call can overwrite errno.
    const int error = errno;
    // The answer of either buffer type; pix and pix_mp share width and height.
    uint32_t bytesPerLine = 0, sizeImage = 0;
    // VIDIOC_S_FMT may succeed with adjusted values: 1920x1080 asked and 1280x720 answered is
    // refused here.
    if (!set || format.fmt.pix.width != width || format.fmt.pix.height != height ||
        !V4l2Formats::Answer(format, &bytesPerLine, &sizeImage)) {
        NUV_LOG_ERROR(stringf("%s refused %ux%u; errno: %d", path_.c_str(), width, height, set ? 0 : error),
                      "V4l2Camera::StartStreaming");
        return MF_E_INVALIDMEDIATYPE;
    }
    // The frames must have the row pitch the type promised the encoder.
    const UINT32 stride = MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0);
    if (stride != 0 && bytesPerLine != 0 && bytesPerLine != stride) {
        NUV_LOG_ERROR(
            stringf("%s streams rows of %u bytes where %u were proposed", path_.c_str(), bytesPerLine, stride),
            "V4l2Camera::StartStreaming");
        return MF_E_INVALIDMEDIATYPE;
    }
    v4l2_streamparm parameters{};
    parameters.type = bufferType_;
    // V4L2 takes the time per frame, the inverse of the rate: 30/1 frames per second becomes 1/30
    // s.
    parameters.parm.capture.timeperframe = {rateDenominator, rateNumerator};
    device_->Ioctl(VIDIOC_S_PARM, &parameters);  // drivers without rate control keep their own
    return V4l2Stream::Start(device_, bufferType_, kBufferCount, &stream_);
}

HRESULT V4l2Camera::Read(int timeoutMs, CapturedSample* out) {
    out->sample.Reset();
    if (failed_) return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    HRESULT hr = stream_ ? S_OK : StartStreaming();
    ComPtr<IMFMediaBuffer> buffer;
    int64_t timestampUs = 0;
    if (SUCCEEDED(hr)) hr = stream_->Dequeue(timeoutMs, &buffer, &timestampUs);
    if (FAILED(hr)) {
        failed_ = true;
        Stop();
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    // A timeout is no failure: the caller gets S_OK with an empty sample.
    if (!buffer) return S_OK;
    if (FAILED(MFCreateSample(out->sample.GetAddressOf()))) return E_OUTOFMEMORY;
    out->sample->AddBuffer(buffer.Get());
    out->timestamp = timestampUs * 10;
    out->sample->SetSampleTime(out->timestamp);
    return S_OK;
}
