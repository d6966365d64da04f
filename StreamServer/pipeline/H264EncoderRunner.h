// Middle stage of the video pipeline: takes raw camera samples from one ring
// buffer, encodes them with a supported H.264 encoder transform (synchronous,
// or event-driven), and hands the encoded samples on through a second ring.
// Threads: Setup, WaitForConfigComplete and GetSpsPps run on the owner's
// thread; Run on the runner's own thread. Shared: the RunnerBase flags, the
// manual-reset configCompleteEvent, and outputMediaType (replaced by the
// runner thread on a stream change, read by GetSpsPps) under typeMutex.
#pragma once

#include <atomic>
#include <chrono>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Media/Transform.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/MfUtils.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamCommon/MediaChoices.h"
#include "StreamServer/rtp/SpsPps.h"

enum EncoderMode : int32_t {
    NotSelected = -1,
    Synchronous = 0,
    Asynchronous = 1,
};

class H264EncoderRunner final : public RunnerBase {
public:
    using SupportedEncoders = std::vector<std::pair<EncoderMode, std::string>>;
    static constexpr const char* kSyncEncoderClsid = "{6CA50344-051A-4DED-9779-A43305165E35}";
    static constexpr const char* kAsyncEncoderClsid = "{4BE8D3C0-0515-4A37-AD55-E4BAE19AF471}";
    // Short, so a stop is seen soon after the producer has gone quiet.
    static constexpr uint32_t kRingWaitMs = 100;
    static constexpr UINT32 kBitRate = 3000000;
    static constexpr UINT32 kSliceSizeBits = 10000000;
    // How long the event loop sleeps when the encoder has queued no event.
    static constexpr int kEventPollMs = 1;

    H264EncoderRunner();
    // Another supported-encoder table, so tests can reach paths the
    // platform's own encoders hide (an event-driven encoder, none supported).
    static std::unique_ptr<H264EncoderRunner> CreateWithTableForTesting(SupportedEncoders table);
    ~H264EncoderRunner() override;

    // What the stream is made of, before Setup: the bit rate, the picture's
    // size when the camera's frames are scaled to it (0: theirs) and the
    // rate (0: 30/1, as without a choice).
    struct StreamChoices {
        UINT32 bitRate = kBitRate;
        UINT32 width = 0;
        UINT32 height = 0;
        UINT32 rateNumerator = 0;
        UINT32 rateDenominator = 1;
        EncoderChoice encoder = EncoderChoice::Auto;
    };
    void SetStreamChoices(const StreamChoices& choices) { streamChoices = choices; }

    // Takes over the caller's reference on cameraOutMediaType.
    ErrorCode Setup(IMFMediaType* cameraOutMediaType, RingBufferIMFSample* pCameraSampleRingBuffer,
                    RingBufferIMFSample* pH264EncodedRingBuffer);
    bool WaitForConfigComplete(uint32_t timeoutMs, bool* timedOut);
    bool GetSpsPps(SpsPps* stSpsPps);
    void Run() override;
    // Any thread: the next frame the encoder takes is made a key frame (a
    // viewer lost video and waits for one).
    void RequestKeyFrame() { keyFrameRequested = true; }

    EncoderMode GetEncoderMode() const { return encoderMode; }

    // Position in `found` of the encoder to use: the first row of the table
    // (in table order) that some encoder's class-id text matches exactly wins,
    // the first such encoder in enumeration order is chosen. -1 when none.
    static int ChooseEncoder(const SupportedEncoders& table, const std::vector<EncoderInfo>& found, EncoderMode* mode);
    // The encoders to try, in order, for `choice`: hardware ones (a
    // hardware URL in `urls` and the asynchronous row's class id) in
    // enumeration order, those of the named kind only for vaapi and v4l2m2m;
    // then ChooseEncoder's pick among the others (only the synchronous row
    // for x264). Positions in `found`.
    struct Candidate {
        size_t index;
        EncoderMode mode;
    };
    static std::vector<Candidate> OrderCandidates(const SupportedEncoders& table, const std::vector<EncoderInfo>& found,
                                                  const std::vector<std::string>& urls, EncoderChoice choice);
    // The friendly name of the encoder in use; empty before Setup.
    const std::string& GetEncoderName() const { return encoderName; }

private:
    static constexpr const char* kSetup = "H264EncoderRunner::Setup";
    static void LogHrError(HRESULT hr, const char* text, const char* function, int line);

    explicit H264EncoderRunner(SupportedEncoders table);
    struct Enumerated {
        ComPtr<IMFActivate> activate;
        EncoderMode mode;
        std::string name;
    };
    std::vector<Enumerated> GetH264Encoders();
    bool SetUpFirstThatWorks(const std::vector<Enumerated>& candidates, IMFMediaType* cameraType);
    bool ConfigureEncoder(IMFActivate* activate, IMFMediaType* cameraType);
    bool ConfigureEncoderObject(IMFMediaType* cameraType);
    bool ReplaceWithSoftware(HRESULT failure);
    ComPtr<IMFDXGIDeviceManager> CreateD3DDeviceManager();
    bool CreateSampleBuffer(ComPtr<IMFSample>* sample, DWORD size);

    bool ActivateEncoder(IMFActivate* activate);
    bool ConfigureAsyncMode();
    bool ReadStreamIds();
    bool SetD3DManager();
    bool ConfigureAttributesAndSlices();
    bool ConfigureMediaTypes(IMFMediaType* cameraOutMediaType);
    bool SetOutputTypeAttributes(IMFMediaType* type);
    bool PrepareOutputSamples();
    bool SendStartMessages(bool flushFirst);
    bool SendEndMessages(bool flushAfter);
    bool SendMessage(MFT_MESSAGE_TYPE message, const char* failureText);
    void ReleaseSetupObjects();

    bool ProcessInput();
    void ForceKeyFrame();
    HRESULT CallProcessOutput(MFT_OUTPUT_DATA_BUFFER* buffer);
    bool HandleOutputResult(HRESULT hr, MFT_OUTPUT_DATA_BUFFER* buffer, DWORD status);
    bool ProcessOutput_SelfProvidedSamples();
    bool ProcessOutput_EncoderProvidedSamples();
    bool DrainOneOutput();
    bool ProcessOutputStreamChange();
    void RunSync();
    void RunAsync();
    // One event of the event loop; false when the run must end at once.
    bool ProcessNextEvent();

    bool configComplete = false;
    // When the frame being encoded was taken from the ring (encoder thread only).
    std::chrono::steady_clock::time_point inputTaken;
    bool streaming = false;
    EncoderMode encoderMode = NotSelected;
    const SupportedEncoders supportedEncoders;
    Event configCompleteEvent{true, false};
    DWORD inputStreamId = 0;
    DWORD outputStreamId = 0;
    ComPtr<IMFTransform> transform;
    ComPtr<IMFMediaEventGenerator> eventGenerator;
    std::atomic<bool> keyFrameRequested{false};
    std::mutex typeMutex;
    ComPtr<IMFMediaType> outputMediaType;
    RingBufferIMFSample* cameraSampleRingBuffer = nullptr;
    RingBufferIMFSample* h264EncodedRingBuffer = nullptr;
    MFT_OUTPUT_STREAM_INFO outputStreamInfo{};
    ComPtr<IMFSample> discardSample;
    ComPtr<IMFAttributes> encoderAttributes;
    StreamChoices streamChoices;
    ComPtr<IMFMediaType> cameraMediaType;  // kept for a replacement encoder
    std::string encoderName;
};
