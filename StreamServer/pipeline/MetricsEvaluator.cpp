/*
 * Times frames on their way through the pipeline by pairing each exit with the tick stored at
 * entry. Records are keyed by sample time and queue in capture order until the frame is sent,
 * dropped by the encoder or pruned. Sent frames add their latency to the running window, and the
 * 60th writes the line and starts a new window. A separate ring of encode times is independent of
 * these windows. The private helpers take no lock themselves: the mutex is not recursive and the
 * public method already holds it.
 */
#include "StreamServer/pipeline/MetricsEvaluator.h"

#include <algorithm>
#include <chrono>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

int64_t SteadyTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogLine(const std::string& line) { NUV_LOG_DEBUG(line, "MetricsEvaluator::UpdateAndShowMetrics"); }

}  // namespace

MetricsEvaluator* MetricsEvaluator::GetInstance() {
    static MetricsEvaluator instance(SteadyTicks, 1000000000, LogLine);
    return &instance;
}

// `this->ticks` is needed because the parameter of that name has been moved from. The member is
// declared before `windowStart`, so it is ready to be called here.
MetricsEvaluator::MetricsEvaluator(TickSource ticks, int64_t frequency, LineSink sink)
    : ticks(std::move(ticks)), sink(std::move(sink)), frequency(frequency), windowStart(this->ticks()) {}

void MetricsEvaluator::StartFrame(int64_t sampleTime) {
    std::lock_guard lock(mutex);
    pendingFrames.push_back({sampleTime, ticks()});
    PruneStale();
}

void MetricsEvaluator::AddCameraDiscard() {
    std::lock_guard lock(mutex);
    ++cameraDiscards;
}

void MetricsEvaluator::AddEncoderDiscard(int64_t sampleTime) {
    std::lock_guard lock(mutex);
    ++encoderDiscards;
    // The drop counts even when its record is already gone; erasing it keeps a frame that will not
    // leave from waiting for the pruning.
    const auto record = FindOldest(sampleTime);
    if (record != pendingFrames.end()) pendingFrames.erase(record);
}

void MetricsEvaluator::EndFrame(int64_t sampleTime, bool sent) {
    std::lock_guard lock(mutex);
    const auto record = FindOldest(sampleTime);
    if (record == pendingFrames.end()) return;
    if (sent) {
        const int64_t tick = ticks();
        // Multiplying first keeps the fraction: 50000000 ticks at a frequency of 1000000000 give
        // 50000 us.
        totalLatencyUs += (tick - record->captureTick) * 1000000 / frequency;
        ++framesMeasured;
        if (framesMeasured >= kWindowFrames) UpdateAndShowMetrics(tick);
    }
    pendingFrames.erase(record);
}

void MetricsEvaluator::AddEncodeTime(int64_t microseconds) {
    std::lock_guard lock(mutex);
    // Once the slots are full the oldest value is overwritten: with a count of 512 the next time
    // goes to slot 0.
    encodeTimesUs[encodeTimeCount % kEncodeTimeSlots] = microseconds;
    ++encodeTimeCount;
}

std::vector<int64_t> MetricsEvaluator::GetEncodeTimesForTesting() {
    std::lock_guard lock(mutex);
    const size_t kept = std::min(encodeTimeCount, kEncodeTimeSlots);
    std::vector<int64_t> times;
    times.reserve(kept);
    // With 600 times added, 512 are kept: i runs from 88 to 599, so slots 88 to 511 are read
    // first, then 0 to 87.
    for (size_t i = encodeTimeCount - kept; i < encodeTimeCount; ++i)
        times.push_back(encodeTimesUs[i % kEncodeTimeSlots]);
    return times;
}

void MetricsEvaluator::ClearEncodeTimesForTesting() {
    std::lock_guard lock(mutex);
    encodeTimeCount = 0;
}

std::string MetricsEvaluator::FormatLine(float rate, int32_t latencyMs, uint32_t cameraDiscards,
                                         uint32_t encoderDiscards) {
    return stringf("[SERVER] Rate: %.3f fps  Lat.: %d ms  Disc. cam.: %d  Disc. enc.: %d", static_cast<double>(rate),
                   latencyMs, static_cast<int>(cameraDiscards), static_cast<int>(encoderDiscards));
}

MetricsEvaluator::WindowCounters MetricsEvaluator::GetCountersForTesting() {
    std::lock_guard lock(mutex);
    return {cameraDiscards, encoderDiscards, framesMeasured, totalLatencyUs, windowStart};
}

size_t MetricsEvaluator::GetPendingCountForTesting() {
    std::lock_guard lock(mutex);
    return pendingFrames.size();
}

void MetricsEvaluator::UpdateAndShowMetrics(int64_t tick) {
    const int64_t elapsedUs = (tick - windowStart) * 1000000 / frequency;
    const float rate =
        static_cast<float>(framesMeasured) / static_cast<float>(static_cast<double>(elapsedUs) / 1000000.0);
    // EndFrame calls this with at least 60 frames, so the divisor is not zero. A total of 3000000
    // us over 60 frames gives 50 ms, rounded down.
    const auto latencyMs = static_cast<int32_t>(totalLatencyUs / framesMeasured / 1000);
    // The sink runs with the mutex held, so it must not call back into this instance.
    sink(FormatLine(rate, latencyMs, cameraDiscards, encoderDiscards));
    windowStart = tick;
    cameraDiscards = 0;
    encoderDiscards = 0;
    framesMeasured = 0;
    totalLatencyUs = 0;
}

// Needs a non-empty queue, which StartFrame ensures by pushing first. The newest record has age 0
// and therefore survives.
void MetricsEvaluator::PruneStale() {
    const int64_t newest = pendingFrames.back().captureTick;
    const int64_t maxAge = kMaxPendingAgeSeconds * frequency;
    while (pendingFrames.size() > kMaxPendingFrames ||
           (!pendingFrames.empty() && newest - pendingFrames.front().captureTick > maxAge)) {
        pendingFrames.pop_front();
    }
}

// Searches from the front, so of two records with the same sample time the earlier capture is
// taken; end() means there is none, for example after pruning.
std::deque<MetricsEvaluator::PendingFrame>::iterator MetricsEvaluator::FindOldest(int64_t sampleTime) {
    return std::find_if(pendingFrames.begin(), pendingFrames.end(),
                        [sampleTime](const PendingFrame& frame) { return frame.sampleTime == sampleTime; });
}
