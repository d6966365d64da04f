// Helpers for the device tests: platform start-up for the fixture's
// lifetime, a recording reader callback and small source factories.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/Devices/CaptureSource.h"
#include "Platform/Devices/AudioCaptureDevice.h"
#include "Platform/Devices/SourceReader.h"
#include "Platform/Devices/VideoCaptureDevice.h"
#include "Platform/Native/TestPattern.h"
#include "Platform/Media/Startup.h"
#include "tests/support/MediaPlatformScope.h"
#include "tests/support/SampleBytes.h"

// A failed start fails the test.
class PlatformStarted : public MediaPlatformScope {
public:
    PlatformStarted() { EXPECT_EQ(Result(), S_OK); }
};

inline ComPtr<IMFMediaSource> SourceOf(std::unique_ptr<CaptureDevice> device) {
    return ComPtr<IMFMediaSource>::Attach(new CaptureSource(std::move(device)));
}

// Null for no camera.
inline ComPtr<IMFMediaSource> SourceOf(std::unique_ptr<VideoCapture> capture) {
    if (!capture) return nullptr;
    return SourceOf(std::make_unique<VideoCaptureDevice>(std::move(capture)));
}

// Null for no microphone.
inline ComPtr<IMFMediaSource> SourceOf(std::unique_ptr<AudioCapture> capture) {
    if (!capture) return nullptr;
    return SourceOf(std::make_unique<AudioCaptureDevice>(std::move(capture)));
}

inline ComPtr<IMFSourceReader> ReaderOf(IMFMediaSource* source, IMFSourceReaderCallback* callback) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.GetAddressOf(), 1), S_OK);
    if (callback) attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source, attributes.Get(), reader.GetAddressOf()), S_OK);
    return reader;
}

// What synchronous reads gave until one failed or `maxReads` were done.
struct ReadOutcome {
    int samples = 0;
    HRESULT hr = S_OK;
    DWORD flags = 0;  // of the last read
};

inline ReadOutcome ReadUntilFailure(IMFSourceReader* reader, int maxReads) {
    ReadOutcome outcome;
    for (int reads = 0; reads < maxReads && SUCCEEDED(outcome.hr); ++reads) {
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
        outcome.hr = reader->ReadSample(0, 0, nullptr, &outcome.flags, &timestamp, sample.GetAddressOf());
        if (sample) ++outcome.samples;
    }
    return outcome;
}

// The time of the first sample a synchronous reader gives within `reads`
// reads; -1 when none came or a read failed.
inline LONGLONG FirstSampleTime(IMFSourceReader* reader, int reads = 50) {
    for (int read = 0; read < reads; ++read) {
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()))) return -1;
        if (sample) return timestamp;
    }
    return -1;
}

// Records every completion; with `reader` set it asks for the next sample
// from inside the callback, keeping one request outstanding like the camera.
class RecordingCallback final : public ComBase<IMFSourceReaderCallback> {
public:
    struct Completion {
        HRESULT status;
        DWORD flags;
        LONGLONG timestamp;
        ComPtr<IMFSample> sample;
    };

    IMFSourceReader* reader = nullptr;  // not owned
    bool keepSamples = false;
    uint32_t patternWidth = 0, patternHeight = 0;  // set: read the burned-in frame numbers

    HRESULT OnReadSample(HRESULT status, DWORD /*stream*/, DWORD flags, LONGLONG timestamp,
                         IMFSample* sample) override {
        {
            std::lock_guard lock(mutex_);
            completions_.push_back({status, flags, timestamp, keepSamples ? ComPtr<IMFSample>(sample) : nullptr});
            hadSample_.push_back(sample != nullptr);
            if (sample && patternWidth) frameNumbers_.push_back(FrameNumberOf(sample));
        }
        changed_.notify_all();
        ComPtr<IMFSourceReader> last;
        {
            std::lock_guard lock(mutex_);
            last = std::move(releaseInCallback_);
        }
        last.Reset();  // may be the reader's last reference
        if (reader && SUCCEEDED(status))
            reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
        return S_OK;
    }
    // The next completion drops this reference from the reader's own thread.
    void ReleaseInCallback(ComPtr<IMFSourceReader> target) {
        std::lock_guard lock(mutex_);
        releaseInCallback_ = std::move(target);
    }
    HRESULT OnFlush(DWORD) override { return S_OK; }
    HRESULT OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    std::vector<Completion> Completions() {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    std::vector<bool> HadSample() {
        std::lock_guard lock(mutex_);
        return hadSample_;
    }
    std::vector<uint32_t> FrameNumbers() {
        std::lock_guard lock(mutex_);
        return frameNumbers_;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return completions_.size() >= count; });
    }

private:
    ComPtr<IMFSourceReader> releaseInCallback_;  // guarded by mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> completions_;
    std::vector<bool> hadSample_;
    std::vector<uint32_t> frameNumbers_;

    uint32_t FrameNumberOf(IMFSample* sample) {
        ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        if (FAILED(sample->GetBufferByIndex(0, buffer.GetAddressOf())) || FAILED(buffer->Lock(&data, nullptr, nullptr)))
            return 0xFFFFFFFF;
        const uint32_t number = TestPattern::ReadFrameNumber(data, patternWidth, patternWidth, patternHeight);
        buffer->Unlock();
        return number;
    }
};
