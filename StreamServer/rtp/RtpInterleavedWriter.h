// Sends one RTSP connection's interleaved media and, once media goes over it,
// its RTSP answers, in the order they were pushed, from a thread of its own:
// a client that reads slowly fills the bounded RtpSendQueue, and neither the
// senders nor the request handling ever wait for it. Pushes come from any
// thread (the RTP senders, the RTSP server thread); the queue is guarded by
// `mutex`; the connection's descriptor (and its TLS stream, on an encrypted
// connection) is the owner's and must stay open until Stop has returned.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Net/SocketTypes.h"
#include "Platform/Net/TlsStream.h"
#include "Platform/Threading/Thread.h"
#include "StreamServer/rtp/RtpSendQueue.h"

class RtpInterleavedWriter {
public:
    // How long one wait for room in the socket lasts, so a stop is seen soon.
    static constexpr int kPollMs = 100;
    static constexpr int kSocketSendBuffer = 256 * 1024;

    // tls: the connection's encrypted stream, through which every byte goes; null: plain TCP.
    explicit RtpInterleavedWriter(SOCKET connection, size_t mediaBound = RtpSendQueue::kMediaBound,
                                  std::shared_ptr<TlsStream> tls = nullptr);
    ~RtpInterleavedWriter();
    RtpInterleavedWriter(const RtpInterleavedWriter&) = delete;
    RtpInterleavedWriter& operator=(const RtpInterleavedWriter&) = delete;

    void Start();
    // Ends the thread; what is still queued is dropped.
    void Stop();

    RtpSendQueue::VideoPush PushVideo(std::vector<uint8_t>&& frames, bool keyFrame);
    bool PushAudio(std::vector<uint8_t>&& frames);
    bool PushReport(std::vector<uint8_t>&& frames);
    // False when the client has left kAnswerBound of answers unread.
    bool PushAnswer(std::string_view answer);
    // A buffer for the next push, with the memory of one already sent.
    std::vector<uint8_t> TakeBuffer();
    // Waits up to timeoutMs until everything pushed has been sent; false on
    // time-out or when the connection broke (the BYE before a close).
    bool Flush(int timeoutMs);
    // The connection failed a send; nothing more goes out.
    bool HasFailed() const { return failed; }

private:
    void Run();
    // One send of the queue's front, after waiting up to kPollMs for room.
    void SendSome(std::span<const uint8_t> front);
    // send()'s result for the encrypted stream (EAGAIN while it waits).
    ssize_t SendTls(std::span<const uint8_t> front);
    void LogDrops(int64_t nowMs);

    const SOCKET connection;
    const std::shared_ptr<TlsStream> tls;
    // What the next wait for the socket is for: room, or (TLS) the peer's bytes.
    short waitFor = POLLOUT;
    std::mutex mutex;
    std::condition_variable changed;
    RtpSendQueue queue;
    bool stopRequested = false;
    std::atomic<bool> failed{false};
    std::unique_ptr<Thread> thread;
};
