// Notices a client whose RTP port refuses the track's datagrams for good:
// ICMP port-unreachable answers (ECONNREFUSED on the socket) that keep coming,
// never more than kGapMs apart, for longer than kPersistentMs. A client that
// closed its port for a moment is not ended. Noted by the track's sender and
// the RTCP reader, asked by the RTSP server thread: guarded by `mutex`.
#pragma once

#include <cstdint>
#include <mutex>

class RtpRefusalWatch {
public:
    static constexpr int64_t kPersistentMs = 5000;
    static constexpr int64_t kGapMs = 1000;

    // persistentMs: kPersistentMs, or a shorter limit for tests.
    explicit RtpRefusalWatch(int64_t persistentMs = kPersistentMs) : persistentMs(persistentMs) {}

    void NoteRefused(int64_t nowMs);
    bool IsPersistent(int64_t nowMs) const;
    void Reset();

private:
    const int64_t persistentMs;
    mutable std::mutex mutex;
    bool refusing = false;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
};
