#include "Platform/Native/TestCameraCapture.h"

#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Native/CaptureFourcc.h"
#include "Platform/Native/TestPattern.h"

namespace {
// One frame late is the most a camera's own queue holds.
constexpr uint64_t kMaxBacklogFrames = 1;

constexpr int64_t kHundredNsPerSecond = 10000000;
}  // namespace

TestCameraCapture::TestCameraCapture(const TestCameraFormat& format, std::string clipPath, uint64_t failAfterFrames,
                                     FramePacer::Clock clock)
    : format_(format),
      clipPath_(std::move(clipPath)),
      failAfterFrames_(failAfterFrames),
      rawBytes_(*CaptureFourcc::PackedFrameBytes(RenderFourcc(), format.width, format.height)),
      pacer_(format.fps, 1, kMaxBacklogFrames, format.syncMarks, std::move(clock)) {
    VideoCaptureFormat offered{format.fourcc, format.width, format.height, format.fps, 1};
    offered.stride = CaptureFourcc::PackedStride(format.fourcc, format.width).value_or(0);
    offered.frameBytes = CaptureFourcc::PackedFrameBytes(format.fourcc, format.width, format.height).value_or(0);
    formats_.push_back(offered);
}

uint32_t TestCameraCapture::RenderFourcc() const {
    return format_.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_PIX_FMT_YUV420 : format_.fourcc;
}

CaptureResult TestCameraCapture::Read(int timeoutMs, CaptureMemory& memory) {
    if (restart_.exchange(false)) pacer_.Reset();
    if (failed_) return {CaptureStatus::Lost, {}};
    if (failAfterFrames_ > 0 && delivered_ >= failAfterFrames_) {
        failed_ = true;
        NUV_LOG_ERROR(stringf("Test camera failed after %llu frames", static_cast<unsigned long long>(delivered_)),
                      "TestCamera::Read");
        return {CaptureStatus::Lost, {}};
    }
    const auto frame = pacer_.Next(timeoutMs);
    if (!frame) return {};
    const int64_t time = pacer_.TimestampOf(*frame);
    if (*frame == 0) {
        // Frames follow every 1/fps from here: a client can tell each frame's capture time.
        NUV_LOG_DEBUG(stringf("First frame due at %lld (100 ns on CLOCK_MONOTONIC)", static_cast<long long>(time)),
                      "TestCamera::Read");
    }
    const bool flash = format_.syncMarks && time % kHundredNsPerSecond == 0;
    CaptureResult result = Produce(*frame, flash, memory);
    if (result.status != CaptureStatus::Frame) return result;
    result.frame.stride = formats_[0].stride;
    result.frame.time = time;
    result.frame.duration = pacer_.TimestampOf(*frame + 1) - time;
    ++delivered_;
    return result;
}

CaptureResult TestCameraCapture::Produce(uint64_t frameNumber, bool flash, CaptureMemory& memory) {
    if (!clipPath_.empty() && !clip_) {
        clip_ = TestCameraClip::Open(clipPath_, rawBytes_);
        if (!clip_) return {CaptureStatus::Error, {}};
    }
    if (format_.fourcc == V4L2_PIX_FMT_MJPEG) return Jpeg(frameNumber, flash, memory);
    if (clip_ && !flash) return FromClip(frameNumber);
    // Rendered straight into the lent memory: the only write of the frame.
    uint8_t* data = memory.Lend(rawBytes_);
    if (data == nullptr) return {CaptureStatus::Error, {}};
    FillRaw(frameNumber, flash, data);
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = data;
    result.frame.length = result.frame.capacity = rawBytes_;
    return result;
}

CaptureResult TestCameraCapture::FromClip(uint64_t frameNumber) const {
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = clip_->Frame(frameNumber);
    result.frame.length = result.frame.capacity = clip_->FrameBytes();
    result.frame.lease = FrameLease(clip_, nullptr, 0);  // the mapping lives while a frame is held
    return result;
}

CaptureResult TestCameraCapture::Jpeg(uint64_t frameNumber, bool flash, CaptureMemory& memory) {
    if (!jpeg_) jpeg_ = MjpegEncoder::Create(format_.width, format_.height);
    if (!scratch_) scratch_.reset(new uint8_t[rawBytes_]);
    if (!jpeg_) return {CaptureStatus::Error, {}};
    FillRaw(frameNumber, flash, scratch_.get());
    const std::span<const uint8_t> jpeg = jpeg_->Encode(scratch_.get());
    uint8_t* data = jpeg.empty() ? nullptr : memory.Lend(jpeg.size());
    if (data == nullptr) return {CaptureStatus::Error, {}};
    std::memcpy(data, jpeg.data(), jpeg.size());
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = data;
    result.frame.length = result.frame.capacity = jpeg.size();
    return result;
}

void TestCameraCapture::FillRaw(uint64_t frameNumber, bool flash, uint8_t* data) const {
    if (flash) {
        TestPattern::RenderFlash(RenderFourcc(), format_.width, format_.height, data);
    } else if (clip_) {
        std::memcpy(data, clip_->Frame(frameNumber), rawBytes_);
    } else {
        TestPattern::Render(RenderFourcc(), format_.width, format_.height, frameNumber, data);
    }
}
