// The built-in test camera: frames of TestPattern (or of a looped raw clip,
// mapped and handed out without a copy) in one format, paced by the devices' clock and stamped on it. With sync
// marks the frames fall on whole multiples of the frame interval and the
// frame on each whole second is all white. failAfterFrames > 0 makes it fail like
// a removed camera after that many frames. Read and Stop on the reader's
// thread (Stop is also safe from the owner's thread while no Read runs).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Devices/FramePacer.h"
#include "Platform/Devices/MjpegEncoder.h"
#include "Platform/Devices/SamplePool.h"
#include "Platform/Devices/TestCameraClip.h"
#include "Platform/Devices/TestDeviceFormat.h"

class TestCamera final : public CaptureDevice {
public:
    static constexpr const char* kFriendlyName = "nuvstream Test Camera";

    // clipPath: empty for the pattern; otherwise a file of raw frames in the
    // format (I420 for MJPG), played in a loop.
    TestCamera(const TestCameraFormat& format, std::string clipPath, uint64_t failAfterFrames,
               FramePacer::Clock clock = FramePacer::Clock::Monotonic());

    bool IsVideo() const override { return true; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override;
    HRESULT Read(int timeoutMs, CapturedSample* out) override;
    void Stop() override;

private:
    // Raw clip frames are handed out in place, other raw frames rendered into
    // a pooled sample; JPEG frames get a fresh one.
    HRESULT Produce(uint64_t frameNumber, bool flash, ComPtr<IMFSample>* sample);
    HRESULT ProduceFromClip(uint64_t frameNumber, ComPtr<IMFSample>* sample);
    HRESULT FillRaw(uint64_t frameNumber, bool flash, BYTE* data, DWORD size);
    HRESULT OpenClip(DWORD frameBytes);

    TestCameraFormat format_;
    std::string clipPath_;
    uint64_t failAfterFrames_;
    std::vector<ComPtr<IMFMediaType>> types_;
    FramePacer pacer_;
    std::atomic<bool> restart_{false};
    uint64_t delivered_ = 0;
    bool failed_ = false;
    std::shared_ptr<TestCameraClip> clip_;
    std::unique_ptr<SamplePool> clipPool_;  // samples whose buffers point into clip_
    std::unique_ptr<MjpegEncoder> jpeg_;
    std::unique_ptr<uint8_t[]> scratch_;  // I420 frame before JPEG coding
    // Frames in the rings and the encoder, plus the one being rendered.
    SamplePool pool_{8};
};
