// Test peers of the RTP senders: a UDP receiver on 127.0.0.1 that collects
// datagrams on a thread of its own (so the socket buffer never overflows
// while the test feeds the sender), and a feeder that puts frames into a
// media-sample ring in either of its modes; and the target of a session
// whose sender reports go to the same receiver.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Media/Sample.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamServer/rtp/RtpTimeline.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

namespace rtptest {

class UdpReceiver {
public:
    UdpReceiver() {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        const int bufferBytes = 4 << 20;  // capped by the system; as much as allowed
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
        const timeval timeout{0, 100000};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        thread = std::thread([this] { Receive(); });
    }
    ~UdpReceiver() {
        stop = true;
        thread.join();
        ::close(socket);
    }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    const sockaddr_in& Address() const { return address; }

    // Waits (generously) until `count` datagrams have arrived; returns all so far.
    std::vector<std::vector<uint8_t>> WaitFor(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, timeout, [&] { return packets.size() >= count; });
        return packets;
    }
    // Waits until no datagram arrived for `quiet`; returns all.
    std::vector<std::vector<uint8_t>> WaitForQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
        size_t seen = SIZE_MAX;
        for (;;) {
            std::unique_lock lock(mutex);
            if (packets.size() == seen) return packets;
            seen = packets.size();
            arrived.wait_for(lock, quiet, [&] { return packets.size() != seen; });
        }
    }

private:
    void Receive() {
        std::vector<uint8_t> buffer(65536);
        while (!stop) {
            const ssize_t size = ::recv(socket, buffer.data(), buffer.size(), 0);
            if (size < 0) continue;
            std::lock_guard lock(mutex);
            packets.emplace_back(buffer.begin(), buffer.begin() + size);
            arrived.notify_all();
        }
    }

    int socket = -1;
    sockaddr_in address{};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> packets;
    std::thread thread;
};

enum class RingMode { Pushed, Owned };

inline const char* ToString(RingMode mode) { return mode == RingMode::Pushed ? "Pushed" : "Owned"; }

// Puts frames into the ring as the encoders do: Push of a new sample, or a
// copy into the ring's own sample. Waits while the ring is full.
class RingFeeder {
public:
    static constexpr uint32_t kOwnedBufferSize = 256 * 1024;

    RingFeeder(RingMode mode, uint32_t capacity) : ring(capacity), mode(mode) {
        if (mode == RingMode::Owned) ring.CreateSamples(kOwnedBufferSize);
    }

    RingBufferIMFSample* Ring() { return &ring; }

    bool Feed(const uint8_t* data, uint32_t length, int64_t sampleTime) {
        return mode == RingMode::Pushed ? Push(data, length, sampleTime) : Write(data, length, sampleTime);
    }
    bool Feed(const std::vector<uint8_t>& frame, int64_t sampleTime) {
        return Feed(frame.data(), static_cast<uint32_t>(frame.size()), sampleTime);
    }

private:
    static bool Fill(IMFMediaBuffer* buffer, const uint8_t* data, uint32_t length) {
        BYTE* target = nullptr;
        DWORD maxLength = 0;
        if (FAILED(buffer->Lock(&target, &maxLength, nullptr)) || maxLength < length) return false;
        std::memcpy(target, data, length);
        buffer->Unlock();
        return SUCCEEDED(buffer->SetCurrentLength(length));
    }

    bool Push(const uint8_t* data, uint32_t length, int64_t sampleTime) {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(MFCreateSample(sample.GetAddressOf())) ||
            FAILED(MFCreateMemoryBuffer(length, buffer.GetAddressOf())) || !Fill(buffer.Get(), data, length)) {
            return false;
        }
        sample->AddBuffer(buffer.Get());
        sample->SetSampleTime(sampleTime);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ring.Push(sample.Get())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool Write(const uint8_t* data, uint32_t length, int64_t sampleTime) {
        bool timedOut = false;
        IMFSample* slot = nullptr;
        for (int tries = 0; slot == nullptr && tries < 40; ++tries) slot = ring.AcquireWriteBuffer(500, &timedOut);
        if (slot == nullptr) return false;
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(slot->GetBufferByIndex(0, buffer.GetAddressOf())) || !Fill(buffer.Get(), data, length)) return false;
        slot->SetSampleTime(sampleTime);
        ring.ReleaseWriteBuffer();
        return true;
    }

    RingBufferIMFSample ring;
    RingMode mode;
};

// As the exact profile sends: RTP and sender reports from one socket, here
// both to the receiver, the packets numbered by the session's timeline.
inline RtpTrackTarget ReportingTarget(int socket, const UdpReceiver& receiver, std::shared_ptr<RtpTimeline> timeline) {
    RtpSendOptions options;
    options.timeline = std::move(timeline);
    RtpTrackTarget target = RtpTrackTarget::Udp(socket, receiver.Address(), options);
    target.rtcpSocket = socket;
    target.rtcpAddress = receiver.Address();
    target.cname = "test";
    return target;
}

// A datagram that begins with a sender report, and the RTP time it pairs with its NTP time.
inline bool IsSenderReport(const std::vector<uint8_t>& datagram) { return datagram.size() >= 20 && datagram[1] == 200; }
inline uint32_t ReportRtpTime(const std::vector<uint8_t>& report) {
    return static_cast<uint32_t>(report[16]) << 24 | report[17] << 16 | report[18] << 8 | report[19];
}

}  // namespace rtptest
