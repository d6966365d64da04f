/*
 * Keeps media and answers in one FIFO in push order but counts their bytes in two separate
 * budgets, so full media never shuts an answer out. Each push either appends a whole chunk or
 * refuses it, and the owner sends by repeating Front and Consume, which may take a chunk in parts.
 * Buffers of sent or dropped chunks go to a small spare list that TakeBuffer hands out again.
 */
#include "StreamServer/rtp/RtpSendQueue.h"

#include <cassert>
#include <utility>

namespace {

// Enough for the chunks in flight between a sender and the writer; more
// would only hold memory a burst once needed.
constexpr size_t kMaxSpareBuffers = 4;

}  // namespace

RtpSendQueue::VideoPush RtpSendQueue::PushVideo(std::vector<uint8_t>&& frames, bool keyFrame) {
    VideoPush result;
    if (videoWaitsForKeyFrame && !keyFrame) {
        ++drops.video;
        Recycle(std::move(frames));
        return result;
    }
    // A chunk may fill the bound exactly: with 1000000 media bytes waiting under the default
    // 1048576, one of 48576 bytes fits and one of 48577 does not.
    if (!Fits(frames.size())) {
        // A dropped key frame leaves the decoder with nothing to go on: ask again.
        result.keyFrameNeeded = !videoWaitsForKeyFrame || keyFrame;
        // From here on frames other than key frames are refused above even if they would fit,
        // since they may build on the lost one.
        videoWaitsForKeyFrame = true;
        ++drops.video;
        Recycle(std::move(frames));
        return result;
    }
    videoWaitsForKeyFrame = false;
    Append(std::move(frames), false);
    result.queued = true;
    return result;
}

bool RtpSendQueue::PushAudio(std::vector<uint8_t>&& frames) { return PushWhileItFits(std::move(frames), drops.audio); }

bool RtpSendQueue::PushReport(std::vector<uint8_t>&& frames) {
    return PushWhileItFits(std::move(frames), drops.reports);
}

bool RtpSendQueue::PushWhileItFits(std::vector<uint8_t>&& frames, uint32_t& dropCount) {
    if (!Fits(frames.size())) {
        ++dropCount;
        Recycle(std::move(frames));
        return false;
    }
    Append(std::move(frames), false);
    return true;
}

bool RtpSendQueue::PushAnswer(std::vector<uint8_t>&& bytes) {
    // On refusal the bytes are not moved from and stay with the caller, while refused media goes
    // to Recycle.
    if (answerBytes + bytes.size() > kAnswerBound) return false;
    Append(std::move(bytes), true);
    return true;
}

void RtpSendQueue::Append(std::vector<uint8_t>&& bytes, bool answer) {
    // An empty chunk would make Front look like an empty queue while IsEmpty says otherwise.
    if (bytes.empty()) return;
    (answer ? answerBytes : mediaBytes) += bytes.size();
    chunks.push_back(Chunk{std::move(bytes), answer});
}

std::span<const uint8_t> RtpSendQueue::Front() const {
    if (chunks.empty()) return {};
    // Pushing at the end of a deque leaves references to its elements valid, which keeps the
    // returned span usable across pushes.
    const std::vector<uint8_t>& bytes = chunks.front().bytes;
    return std::span<const uint8_t>(bytes.data() + frontOffset, bytes.size() - frontOffset);
}

void RtpSendQueue::Consume(size_t sent) {
    assert(!chunks.empty() && sent <= chunks.front().bytes.size() - frontOffset);
    Chunk& front = chunks.front();
    (front.answer ? answerBytes : mediaBytes) -= sent;
    frontOffset += sent;
    // A 1400-byte chunk sent as 1000 and then 400 stays in front with frontOffset 1000 after the
    // first call; the second call removes it and resets the offset for the next chunk.
    if (frontOffset < front.bytes.size()) return;
    Recycle(std::move(front.bytes));
    chunks.pop_front();
    frontOffset = 0;
}

// Going through Consume brings both byte counts back to zero and recycles the buffers. The drop
// counts and the wait for a key frame stay as they are.
void RtpSendQueue::Clear() {
    while (!chunks.empty()) Consume(Front().size());
}

std::vector<uint8_t> RtpSendQueue::TakeBuffer() {
    if (spareBuffers.empty()) return {};
    std::vector<uint8_t> buffer = std::move(spareBuffers.back());
    spareBuffers.pop_back();
    return buffer;
}

void RtpSendQueue::Recycle(std::vector<uint8_t>&& bytes) {
    if (spareBuffers.size() >= kMaxSpareBuffers || bytes.capacity() == 0) return;
    // Clearing keeps the capacity, which is what makes the buffer worth storing.
    bytes.clear();
    spareBuffers.push_back(std::move(bytes));
}

std::optional<RtpSendQueue::Drops> RtpSendQueue::TakeDrops(int64_t nowMs) {
    if (drops.video == 0 && drops.audio == 0 && drops.reports == 0) return std::nullopt;
    // The first report goes out whatever the clock says; drops held back by the interval stay
    // counted for a later call.
    if (anyDropLogged && nowMs - lastDropLogMs < kDropLogIntervalMs) return std::nullopt;
    anyDropLogged = true;
    lastDropLogMs = nowMs;
    return std::exchange(drops, Drops{});
}
