// Process-wide end-to-end metrics of the video pipeline: frames are recorded
// when they enter (StartFrame), dropped (AddCameraDiscard, AddEncoderDiscard)
// or leave (EndFrame); every 60 sent frames one line reports the window's rate,
// average latency and drop counts. Called from the camera's capture thread,
// the encoder thread and the RTP H.264 thread; every operation holds `mutex`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MetricsEvaluator {
public:
    using TickSource = std::function<int64_t()>;
    using LineSink = std::function<void(const std::string&)>;

    static constexpr uint32_t kWindowFrames = 60;
    // Records of frames that never leave the pipeline are pruned once they are
    // this much older than the newest record, or when there are more than
    // kMaxPendingFrames of them (a 5 s backlog at 30 fps is 150).
    static constexpr int64_t kMaxPendingAgeSeconds = 5;
    static constexpr size_t kMaxPendingFrames = 1024;

    struct WindowCounters {
        uint32_t cameraDiscards;
        uint32_t encoderDiscards;
        uint32_t framesMeasured;
        int64_t totalLatencyUs;
        int64_t windowStart;
    };

    // The instance, created on the first call (thread-safe).
    static MetricsEvaluator* GetInstance();

    // An instance with its own clock and output; GetInstance uses the steady
    // clock in nanoseconds and the log.
    MetricsEvaluator(TickSource ticks, int64_t frequency, LineSink sink);
    MetricsEvaluator(const MetricsEvaluator&) = delete;
    MetricsEvaluator& operator=(const MetricsEvaluator&) = delete;

    void StartFrame(int64_t sampleTime);
    void AddCameraDiscard();
    void AddEncoderDiscard(int64_t sampleTime);
    void EndFrame(int64_t sampleTime, bool sent);
    // The encoder's own time for one frame (input to encoded output). The
    // last kEncodeTimeSlots are kept, so a benchmark can set the pipeline's
    // latency against the encoder's time in the same run.
    void AddEncodeTime(int64_t microseconds);

    // "[SERVER] Rate: ..." as logged at the end of a window.
    static std::string FormatLine(float rate, int32_t latencyMs, uint32_t cameraDiscards, uint32_t encoderDiscards);

    WindowCounters GetCountersForTesting();
    size_t GetPendingCountForTesting();
    // The kept encode times, oldest first; the clear starts a new run.
    std::vector<int64_t> GetEncodeTimesForTesting();
    void ClearEncodeTimesForTesting();

private:
    struct PendingFrame {
        int64_t sampleTime;
        int64_t captureTick;
    };

    // Caller holds mutex.
    void UpdateAndShowMetrics(int64_t tick);
    void PruneStale();
    std::deque<PendingFrame>::iterator FindOldest(int64_t sampleTime);

    const TickSource ticks;
    const LineSink sink;
    std::mutex mutex;
    const int64_t frequency;
    std::deque<PendingFrame> pendingFrames;
    uint32_t cameraDiscards = 0;
    uint32_t encoderDiscards = 0;
    uint32_t framesMeasured = 0;
    int64_t totalLatencyUs = 0;
    int64_t windowStart = 0;
    static constexpr size_t kEncodeTimeSlots = 512;
    std::array<int64_t, kEncodeTimeSlots> encodeTimesUs{};
    size_t encodeTimeCount = 0;
};
