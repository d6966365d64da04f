// First stage of the video pipeline: opens the chosen video capture device
// (the first by default) in the native format that serves the chosen size
// and rate (the first by default) and reads it through the asynchronous source
// reader, keeping exactly one read request outstanding.
// Threads: Setup and GetOutputMediaType run on the owner's thread, Run on the
// runner's own thread; completions arrive on the reader's thread in
// CameraCallback. Only the RunnerBase flags are shared with the owner.
#pragma once

#include "Platform/Media/SourceReader.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/pipeline/CameraCallback.h"
#include "StreamServer/pipeline/CameraFormatChoice.h"
#include "StreamCommon/MediaChoices.h"

class CameraRunner final : public RunnerBase {
public:
    // How long one pass waits for a read completion.
    static constexpr uint32_t kReadWaitMs = 1000;

    CameraRunner() = default;
    ~CameraRunner() override;

    ErrorCode Setup(RingBufferIMFSample* cameraSampleRingBuffer, const MediaChoices& choices = {});
    // A new reference to the chosen media type once set up, otherwise null.
    IMFMediaType* GetOutputMediaType();
    // What the encoder makes of that type: its size or the one it is scaled
    // to, and the rate asked for (0: none). Valid once set up.
    const CameraFormatPick& GetFormatPick() const { return formatPick; }
    void Run() override;

private:
    ComPtr<IMFSourceReader> CreateVideoSourceReader(IMFMediaSource* source, RingBufferIMFSample* ring);
    ErrorCode FailSetup(const std::string& message, int line);
    ComPtr<IMFActivate> FindDevice(const MediaChoices& choices);
    // Sets the native type that serves choices as the current type.
    HRESULT ChooseFormat(const MediaChoices& choices, std::string* error);
    HRESULT RequestFrame();
    // One pass of the capture loop; false when capture cannot go on.
    bool CaptureStep();

    ComPtr<IMFMediaSource> mediaSource;
    ComPtr<IMFSourceReader> sourceReader;
    ComPtr<IMFMediaType> currentMediaType;
    Event sampleEvent{false, false};
    ComPtr<CameraCallback> callback;
    CameraFormatPick formatPick;
};
