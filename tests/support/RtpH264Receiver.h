// Test peer for the RTP H.264 stream: receives datagrams on a UDP socket on
// 127.0.0.1, reassembles single NAL unit and FU-A packets into access units
// (one per RTP timestamp) and decodes them with libavcodec.
// Threads: a receive thread of its own; the test thread reads the counters,
// which are guarded by `mutex`.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Native/AvPtr.h"

class RtpH264Receiver {
public:
    struct Stats {
        int packets = 0;
        int accessUnits = 0;  // access units holding at least one slice
        int decodedFrames = 0;
        int width = 0;
        int height = 0;
        bool firstFrameIdr = false;  // the first access unit with a slice was an IDR
        uint32_t ssrc = 0;
        int badPackets = 0;  // not RTP version 2 / payload type 96, or malformed FU-A
    };

    RtpH264Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // Room for a few IDR frames while the receive thread is not scheduled.
        const int bufferSize = 4 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ResetDecoder();
        thread = std::thread([this] { ReceiveLoop(); });
    }
    ~RtpH264Receiver() {
        stop = true;
        thread.join();
        close(fd);
    }
    RtpH264Receiver(const RtpH264Receiver&) = delete;
    RtpH264Receiver& operator=(const RtpH264Receiver&) = delete;

    // Where the sender should send to (port and address in network order).
    sockaddr_in Address() const { return address; }

    Stats GetStats() {
        std::lock_guard guard(mutex);
        return stats;
    }
    // Forgets everything received so far and starts a fresh decoder, so the
    // next stream must begin decodable on its own.
    // Forgets everything received so far. Datagrams of an earlier stream may
    // still be queued on the socket: wait until the line is quiet first, so
    // they are not taken for the start of the next stream.
    void Reset() {
        WaitUntilQuiet(100, 2000);
        std::lock_guard guard(mutex);
        stats = Stats{};
        unit.clear();
        haveUnit = false;
        ResetDecoder();
    }
    // Returns once no datagram arrived for quietMs (or after timeoutMs).
    void WaitUntilQuiet(int quietMs, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int seen = GetStats().packets;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            const int now = GetStats().packets;
            if (now == seen) return;
            seen = now;
        }
    }
    // True once `frames` frames were decoded, within timeoutMs.
    bool WaitForDecodedFrames(int frames, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (GetStats().decodedFrames < frames) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void ResetDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        decoder.reset(avcodec_alloc_context3(codec));
        avcodec_open2(decoder.get(), codec, nullptr);
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
    }

    void ReceiveLoop() {
        std::vector<uint8_t> datagram(65536);
        while (!stop) {
            pollfd waiter{fd, POLLIN, 0};
            if (poll(&waiter, 1, 20) <= 0) continue;
            const ssize_t length = recv(fd, datagram.data(), datagram.size(), 0);
            if (length <= 0) continue;
            std::lock_guard guard(mutex);
            OnPacket(datagram.data(), static_cast<size_t>(length));
        }
    }

    //  0                   1                   2                   3
    // |V=2|P|X| CC    |M|     PT      |       sequence number         |
    // |                           timestamp                           |
    // |                             SSRC                              |
    void OnPacket(const uint8_t* data, size_t length) {
        ++stats.packets;
        if (length < 13 || (data[0] >> 6) != 2 || (data[1] & 0x7F) != 96) {
            ++stats.badPackets;
            return;
        }
        const uint32_t timestamp =
            (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
        stats.ssrc = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
        if (haveUnit && timestamp != unitTimestamp) FlushUnit();
        haveUnit = true;
        unitTimestamp = timestamp;
        AppendPayload(data + 12, length - 12);
    }

    void AppendPayload(const uint8_t* payload, size_t length) {
        static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
        const uint8_t type = payload[0] & 0x1F;
        if (type >= 1 && type <= 23) {
            unit.insert(unit.end(), kStartCode, kStartCode + 4);
            unit.insert(unit.end(), payload, payload + length);
            return;
        }
        if (type != 28 || length < 2) {
            ++stats.badPackets;
            return;
        }
        const bool start = (payload[1] & 0x80) != 0;
        if (start) {
            unit.insert(unit.end(), kStartCode, kStartCode + 4);
            unit.push_back(static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
        }
        unit.insert(unit.end(), payload + 2, payload + length);
    }

    // Caller holds mutex.
    void FlushUnit() {
        bool slice = false;
        bool idr = false;
        for (size_t i = 0; i + 4 < unit.size(); ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
                const uint8_t type = unit[i + 4] & 0x1F;
                slice |= type == 1 || type == 5;
                idr |= type == 5;
            }
        }
        if (slice) {
            if (stats.accessUnits == 0) stats.firstFrameIdr = idr;
            ++stats.accessUnits;
        }
        Decode();
        unit.clear();
    }

    void Decode() {
        if (av_new_packet(packet.get(), static_cast<int>(unit.size())) < 0) return;
        std::copy(unit.begin(), unit.end(), packet->data);
        if (avcodec_send_packet(decoder.get(), packet.get()) == 0) {
            while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
                ++stats.decodedFrames;
                stats.width = frame->width;
                stats.height = frame->height;
            }
        }
        av_packet_unref(packet.get());
    }

    int fd = -1;
    sockaddr_in address{};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Stats stats;
    std::vector<uint8_t> unit;
    bool haveUnit = false;
    uint32_t unitTimestamp = 0;
    AvCodecContextPtr decoder;
    AvPacketPtr packet;
    AvFramePtr frame;
    std::thread thread;
};
