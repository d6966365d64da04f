// First stage of the video pipeline: opens the first video capture device in
// its first native format and reads it through the asynchronous source
// reader, keeping exactly one read request outstanding.
// Threads: Setup and GetOutputMediaType run on the owner's thread, Run on the
// runner's own thread; completions arrive on the reader's thread in
// CameraCallback. Only the RunnerBase flags are shared with the owner.
#pragma once

#include "Platform/Media/SourceReader.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/CameraCallback.h"

class CameraRunner final : public RunnerBase {
public:
    // How long one pass waits for a read completion.
    static constexpr uint32_t kReadWaitMs = 1000;

    CameraRunner() = default;
    ~CameraRunner() override;

    ErrorCode Setup(RingBufferIMFSample* cameraSampleRingBuffer);
    // A new reference to the chosen media type once set up, otherwise null.
    IMFMediaType* GetOutputMediaType();
    void Run() override;

private:
    ComPtr<IMFSourceReader> CreateVideoSourceReader(IMFMediaSource* source, RingBufferIMFSample* ring);
    ErrorCode FailSetup(const std::string& message, int line);
    HRESULT RequestFrame();
    // One pass of the capture loop; false when capture cannot go on.
    bool CaptureStep();

    ComPtr<IMFMediaSource> mediaSource;
    ComPtr<IMFSourceReader> sourceReader;
    ComPtr<IMFMediaType> currentMediaType;
    Event sampleEvent{false, false};
    ComPtr<CameraCallback> callback;
};
