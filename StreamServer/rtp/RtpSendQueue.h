// The outgoing bytes of one RTSP connection that carries its media
// interleaved: RTP and RTCP frames and the RTSP answers, in order, so that a
// slow reader never blocks the encoders or the request handling. Media is
// bounded: once a video access unit does not fit, video is dropped until a key
// frame fits again (the sender asks the encoder for one); audio and reports are
// dropped while they do not fit. Answers are never dropped for media. Pure
// logic, no socket and no lock: the owner serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

class RtpSendQueue {
public:
    static constexpr size_t kMediaBound = 1 << 20;
    // Answers waiting beyond this mean the client reads none of them.
    static constexpr size_t kAnswerBound = size_t{64} * 1024;
    static constexpr int64_t kDropLogIntervalMs = 1000;

    struct Drops {
        uint32_t video = 0;  // access units
        uint32_t audio = 0;  // access units
        uint32_t reports = 0;
    };
    struct VideoPush {
        bool queued = false;
        bool keyFrameNeeded = false;  // ask the encoder for an IDR frame now
    };

    explicit RtpSendQueue(size_t mediaBound = kMediaBound) : bound(mediaBound) {}

    // The interleaved frames of one access unit, queued or dropped whole.
    // keyFrameNeeded comes once per run of drops, and again whenever a key
    // frame itself had to be dropped.
    VideoPush PushVideo(std::vector<uint8_t>&& frames, bool keyFrame);
    bool PushAudio(std::vector<uint8_t>&& frames);
    bool PushReport(std::vector<uint8_t>&& frames);
    // False, with nothing queued, when kAnswerBound of answers wait already.
    bool PushAnswer(std::vector<uint8_t>&& bytes);

    // The bytes to send next (the rest of the oldest chunk); empty when none.
    // Stays valid until the next Consume or Clear, whatever is pushed.
    std::span<const uint8_t> Front() const;
    // The first `sent` bytes of Front() went out.
    void Consume(size_t sent);
    bool IsEmpty() const { return chunks.empty(); }
    size_t GetMediaBytes() const { return mediaBytes; }
    size_t GetAnswerBytes() const { return answerBytes; }
    void Clear();

    // An empty buffer to fill for the next push; reuses the memory of chunks
    // already sent, so a steady stream allocates nothing.
    std::vector<uint8_t> TakeBuffer();

    // The drops since the last report, at most once per kDropLogIntervalMs;
    // none when nothing was dropped.
    std::optional<Drops> TakeDrops(int64_t nowMs);

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool answer = false;
    };
    bool Fits(size_t size) const { return mediaBytes + size <= bound; }
    bool PushWhileItFits(std::vector<uint8_t>&& frames, uint32_t& dropCount);
    void Append(std::vector<uint8_t>&& bytes, bool answer);
    void Recycle(std::vector<uint8_t>&& bytes);

    size_t bound;
    std::deque<Chunk> chunks;
    size_t frontOffset = 0;
    size_t mediaBytes = 0;  // not yet sent, the front chunk's rest included
    size_t answerBytes = 0;
    bool videoWaitsForKeyFrame = false;
    std::vector<std::vector<uint8_t>> spareBuffers;
    Drops drops;
    bool anyDropLogged = false;
    int64_t lastDropLogMs = 0;
};
