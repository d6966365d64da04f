/*
 * Each Read asks the pacer for the next due frame, has Produce put that frame into a sample, then
 * stamps it with the pacer's time. Produce takes one of three paths: a pooled view of the mapped
 * clip, a render into a pooled buffer, or an I420 render into scratch memory that is then JPEG
 * coded. The clip, its pool, the encoder and the scratch memory are created by the first frame
 * that needs them, so their failures come out of Read. Apart from the atomic restart_, the state
 * has no lock and relies on one reading thread at a time.
 */
#include "Platform/Devices/TestCamera.h"

#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Devices/TestCameraClipBuffer.h"
#include "Platform/Devices/TestPattern.h"

namespace {
// One frame late is the most a camera's own queue holds.
constexpr uint64_t kMaxBacklogFrames = 1;

GUID RenderSubtype(const GUID& subtype) { return subtype == MFVideoFormat_MJPG ? MFVideoFormat_I420 : subtype; }

constexpr int64_t kHundredNsPerSecond = 10000000;
}  // namespace

TestCamera::TestCamera(const TestCameraFormat& format, std::string clipPath, uint64_t failAfterFrames,
                       FramePacer::Clock clock)
    : format_(format),
      clipPath_(std::move(clipPath)),
      failAfterFrames_(failAfterFrames),
      pacer_(format.fps, 1, kMaxBacklogFrames, format.syncMarks, std::move(clock)) {
    types_.push_back(DeviceMediaTypes::Video(format.subtype, format.width, format.height, format.fps, 1));
}

HRESULT TestCamera::SelectNativeType(size_t index) { return index < types_.size() ? S_OK : MF_E_INVALIDMEDIATYPE; }

// Only raises a flag; the next Read resets the pacer on its own thread. delivered_ and failed_ are
// kept, so a restart does not revive a failed camera.
void TestCamera::Stop() { restart_ = true; }

HRESULT TestCamera::Read(int timeoutMs, CapturedSample* out) {
    out->sample.Reset();
    if (restart_.exchange(false)) pacer_.Reset();
    if (failed_) return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    // Checked before the pacer, so the failing call returns without waiting. With failAfterFrames
    // 3, three samples go out and the Read after them fails, as do all later ones.
    if (failAfterFrames_ > 0 && delivered_ >= failAfterFrames_) {
        failed_ = true;
        NUV_LOG_ERROR(stringf("Test camera failed after %llu frames", static_cast<unsigned long long>(delivered_)),
                      "TestCamera::Read");
        return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
    }
    const auto frame = pacer_.Next(timeoutMs);
    if (!frame) return S_OK;
    const int64_t time = pacer_.TimestampOf(*frame);
    if (*frame == 0) {
        // Frames follow every 1/fps from here: a client can tell each frame's capture time.
        NUV_LOG_DEBUG(stringf("First frame due at %lld (100 ns on CLOCK_MONOTONIC)", static_cast<long long>(time)),
                      "TestCamera::Read");
    }
    // A frame stamped 120000000 is on a whole second and flashes; one stamped 120333333 is not.
    const bool flash = format_.syncMarks && time % kHundredNsPerSecond == 0;
    if (HRESULT hr = Produce(*frame, flash, &out->sample); FAILED(hr)) {
        // Produce can fail after it has taken a sample from the pool, and the caller must not see
        // a half-made one.
        out->sample.Reset();
        return hr;
    }
    out->timestamp = time;
    out->sample->SetSampleTime(time);
    // Measured to the next frame's timestamp, so samples join without gaps even when the interval
    // is no whole number of 100 ns units, as at 30 fps.
    out->sample->SetSampleDuration(pacer_.TimestampOf(*frame + 1) - time);
    ++delivered_;
    return S_OK;
}

HRESULT TestCamera::Produce(uint64_t frameNumber, bool flash, ComPtr<IMFSample>* sample) {
    const GUID raw = RenderSubtype(format_.subtype);
    const DWORD size = *DeviceMediaTypes::RawFrameBytes(raw, format_.width, format_.height);
    ComPtr<IMFMediaBuffer> buffer;
    // When opening fails, clip_ stays null and the next frame tries again.
    if (!clipPath_.empty() && !clip_) {
        if (HRESULT hr = OpenClip(size); FAILED(hr)) return hr;
    }
    // A flash frame leaves the clip untouched and is rendered into a pooled buffer instead.
    if (clip_ && !flash && format_.subtype != MFVideoFormat_MJPG) return ProduceFromClip(frameNumber, sample);
    if (format_.subtype != MFVideoFormat_MJPG) {
        // Rendered straight into the sample's buffer: the only write of the frame.
        HRESULT hr = pool_.Get(size, sample, &buffer);
        BYTE* data = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
        if (SUCCEEDED(hr)) hr = FillRaw(frameNumber, flash, data, size);
        if (data) buffer->Unlock();
        if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(size);
        return hr;
    }
    if (!jpeg_) jpeg_ = MjpegEncoder::Create(format_.width, format_.height);
    if (!scratch_) scratch_.reset(new uint8_t[size]);
    if (!jpeg_) return E_FAIL;
    HRESULT hr = FillRaw(frameNumber, flash, scratch_.get(), size);
    if (FAILED(hr)) return hr;
    buffer = jpeg_->Encode(scratch_.get());
    if (!buffer) return E_FAIL;
    hr = MFCreateSample(sample->ReleaseAndGetAddressOf());
    return SUCCEEDED(hr) ? (*sample)->AddBuffer(buffer.Get()) : hr;
}

HRESULT TestCamera::OpenClip(DWORD frameBytes) {
    clip_ = TestCameraClip::Open(clipPath_, frameBytes);
    if (!clip_) return E_FAIL;
    // The captured shared_ptr keeps the mapping alive for as long as the pool can make buffers.
    clipPool_ = std::make_unique<SamplePool>(8, [clip = clip_](DWORD, IMFMediaBuffer** buffer) {
        *buffer = new TestCameraClipBuffer(clip);
        return S_OK;
    });
    return S_OK;
}

HRESULT TestCamera::ProduceFromClip(uint64_t frameNumber, ComPtr<IMFSample>* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = clipPool_->Get(clip_->FrameBytes(), sample, &buffer);
    if (FAILED(hr)) return hr;
    // The pool made every buffer it holds as a clip buffer.
    static_cast<TestCameraClipBuffer*>(buffer.Get())->ShowFrame(frameNumber);
    return S_OK;
}

HRESULT TestCamera::FillRaw(uint64_t frameNumber, bool flash, BYTE* data, DWORD size) {
    const GUID raw = RenderSubtype(format_.subtype);
    if (flash) {
        TestPattern::RenderFlash(raw, format_.width, format_.height, data);
        return S_OK;
    }
    // Reached only for MJPG: raw formats show clip frames through ProduceFromClip, without this
    // copy.
    if (clip_) {
        std::memcpy(data, clip_->Frame(frameNumber), size);
        return S_OK;
    }
    TestPattern::Render(raw, format_.width, format_.height, frameNumber, data);
    return S_OK;
}
