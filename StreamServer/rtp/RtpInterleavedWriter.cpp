/*
 * Pushes add to the queue under the mutex and wake the thread; Run borrows the queue's front,
 * gives up the mutex for the slow poll and send, then SendSome locks again to consume what the
 * socket took. One condition variable tells Run of work and Flush of an emptied queue, a broken
 * connection or a stop. A hard send error raises failed, which ends the thread, while Stop joins
 * the thread before it clears the queue.
 */
#include "StreamServer/rtp/RtpInterleavedWriter.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RtpInterleavedWriter::RtpInterleavedWriter(SOCKET socket, size_t mediaBound, std::shared_ptr<TlsStream> stream)
    : connection(socket), tls(std::move(stream)), queue(mediaBound) {}

RtpInterleavedWriter::~RtpInterleavedWriter() { Stop(); }

void RtpInterleavedWriter::Start() {
    // A second Start while the thread exists does nothing. After Stop a new thread would return at
    // once, since stopRequested is not reset.
    if (thread) return;
    // A fixed, small kernel buffer: what a stalled reader will still get later
    // stays under a second of video, and the bounded queue decides what drops.
    const int bytes = kSocketSendBuffer;
    ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    thread = Thread::Start([this] { Run(); }, "nuv-rtp-tcp");
}

void RtpInterleavedWriter::Stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so a waiter cannot test its condition, miss the notify and then
        // sleep out its whole time.
        stopRequested = true;
    }
    changed.notify_all();
    // Joined before the queue is cleared: the thread may still be sending, unlocked, from the
    // front's memory.
    if (thread) thread->Join();
    thread.reset();
    std::lock_guard lock(mutex);
    queue.Clear();
    changed.notify_all();
}

RtpSendQueue::VideoPush RtpInterleavedWriter::PushVideo(std::vector<uint8_t>&& frames, bool keyFrame) {
    std::lock_guard lock(mutex);
    const RtpSendQueue::VideoPush result = queue.PushVideo(std::move(frames), keyFrame);
    // Run and Flush wait on the same variable, so waking just one could pick the waiter that has
    // nothing to do.
    changed.notify_all();
    return result;
}

bool RtpInterleavedWriter::PushAudio(std::vector<uint8_t>&& frames) {
    std::lock_guard lock(mutex);
    const bool queued = queue.PushAudio(std::move(frames));
    changed.notify_all();
    return queued;
}

bool RtpInterleavedWriter::PushReport(std::vector<uint8_t>&& frames) {
    std::lock_guard lock(mutex);
    const bool queued = queue.PushReport(std::move(frames));
    changed.notify_all();
    return queued;
}

bool RtpInterleavedWriter::PushAnswer(std::string_view answer) {
    std::lock_guard lock(mutex);
    const bool queued = queue.PushAnswer(std::vector<uint8_t>(answer.begin(), answer.end()));
    changed.notify_all();
    return queued;
}

std::vector<uint8_t> RtpInterleavedWriter::TakeBuffer() {
    std::lock_guard lock(mutex);
    return queue.TakeBuffer();
}

bool RtpInterleavedWriter::Flush(int timeoutMs) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [this] { return queue.IsEmpty() || failed || stopRequested; });
    return queue.IsEmpty() && !failed;
}

void RtpInterleavedWriter::Run() {
    while (true) {
        std::span<const uint8_t> front;
        {
            std::unique_lock lock(mutex);
            // A time-out with an empty queue goes on too, so drops are still reported when pushes
            // have stopped; the send is then skipped.
            changed.wait_for(lock, std::chrono::milliseconds(kPollMs),
                             [this] { return stopRequested || !queue.IsEmpty(); });
            if (stopRequested) return;
            LogDrops(SteadyMs());
            // Only this thread consumes, so the front stays put while it is sent unlocked.
            front = queue.Front();
        }
        if (!front.empty()) SendSome(front);
        if (failed) return;
    }
}

void RtpInterleavedWriter::SendSome(std::span<const uint8_t> front) {
    pollfd room{connection, waitFor, 0};
    // A time-out or a poll error leaves the queue as it was and returns to Run, which looks at
    // stopRequested before the next try.
    if (::poll(&room, 1, kPollMs) <= 0) return;  // the client reads nothing: wait again
    const ssize_t sent =
        tls ? SendTls(front) : ::send(connection, front.data(), front.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        // The socket took nothing, so nothing is consumed and the next pass offers the front
        // again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        NUV_LOG_ERROR(stringf("Failed to send interleaved data; error: %u", static_cast<unsigned>(errno)),
                      "RtpInterleavedWriter::Run");
        failed = true;
        changed.notify_all();
        return;
    }
    std::lock_guard lock(mutex);
    // May be less than the whole front: if 400 of 1000 bytes went out, the other 600 wait for the
    // next pass.
    queue.Consume(static_cast<size_t>(sent));
    changed.notify_all();
}

ssize_t RtpInterleavedWriter::SendTls(std::span<const uint8_t> front) {
    const TlsStream::Result result = tls->Write(front);
    // When TLS must read before it can write, waiting for POLLOUT would return at once on a
    // writable socket and the loop would spin.
    waitFor = result.status == TlsStream::Status::WantRead ? POLLIN : POLLOUT;
    switch (result.status) {
        case TlsStream::Status::Ok: return static_cast<ssize_t>(result.bytes);
        case TlsStream::Status::WantRead:
        // The TLS result is turned into send()'s convention, so SendSome handles both transports
        // with one errno test.
        case TlsStream::Status::WantWrite: errno = EAGAIN; return -1;
        case TlsStream::Status::Closed: errno = EPIPE; return -1;
        case TlsStream::Status::Failed: break;
    }
    NUV_LOG_INFO(stringf("TLS send failed: %s", LogSafeText::Escape(tls->FailureReason()).c_str()),
                 "RtpInterleavedWriter::Run");
    // Set after the logging, which may itself change errno.
    errno = EPIPE;
    return -1;
}

void RtpInterleavedWriter::LogDrops(int64_t nowMs) {
    // Called with the mutex held, as the queue is read here.
    const auto drops = queue.TakeDrops(nowMs);
    if (!drops) return;
    NUV_LOG_WARNING(stringf("Client reads too slowly; dropped %u video and %u audio frames and %u reports "
                            "(send queue of %zu bytes full)",
                            drops->video, drops->audio, drops->reports, queue.GetMediaBytes()),
                    "RtpInterleavedWriter::Run");
}
