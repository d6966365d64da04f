// Packetizing throughput of the RTP senders, against memcpy of the same bytes
// in the same run, and the cost per packet of a real sendto on loopback.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <random>
#include <vector>

#include "StreamServer/rtp/RtpAacPacketizer.h"
#include "StreamServer/rtp/RtpAacRunner.h"
#include "StreamServer/rtp/RtpH264Packetizer.h"
#include "StreamServer/rtp/RtpH264Runner.h"

namespace {

// An Annex B frame: SPS and PPS, then one slice of `sliceBytes` (IDR or P)
// of random bytes with emulation prevention, like entropy-coded data.
std::vector<uint8_t> MakeFrame(size_t sliceBytes, bool idr) {
    std::mt19937 random(7);
    std::vector<uint8_t> frame;
    auto add = [&](uint8_t header, size_t length) {
        for (const uint8_t b : {0, 0, 0, 1}) frame.push_back(b);
        frame.push_back(header);
        int zeros = 0;
        for (size_t i = 1; i < length; ++i) {
            auto b = static_cast<uint8_t>(random());
            if (zeros >= 2 && b <= 3) {
                frame.push_back(3);
                zeros = 0;
                ++i;
            }
            frame.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    };
    if (idr) {
        add(0x67, 20);
        add(0x68, 4);
    }
    add(idr ? 0x65 : 0x41, sliceBytes);
    return frame;
}

// A byte buffer starting on a 4096-byte boundary. Copies between buffers
// whose addresses fall at arbitrary distances vary several-fold in speed on
// some CPUs (string-copy paths); aligning both sides keeps the memcpy
// baseline steady from run to run.
class AlignedBytes {
public:
    explicit AlignedBytes(const std::vector<uint8_t>& bytes) : storage(bytes.size() + 4096) {
        const auto address = reinterpret_cast<uintptr_t>(storage.data());
        data_ = storage.data() + ((4096 - address % 4096) % 4096);
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> storage;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

AlignedBytes FrameFor(const benchmark::State& state) {
    return AlignedBytes(state.range(0) == 0 ? MakeFrame(100000, true) : MakeFrame(10000, false));
}

// Seconds per byte of memcpy of `frame` into a frame-sized destination: the
// best of several timed batches, each about 2 MB.
double MemcpySecondsPerByte(const AlignedBytes& frame) {
    AlignedBytes target(std::vector<uint8_t>(frame.size(), 1));
    const int rounds = static_cast<int>(2000000 / frame.size()) + 1;
    double best = 1e9;
    for (int batch = 0; batch < 20; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            std::memcpy(target.data(), frame.data(), frame.size());
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / (static_cast<double>(frame.size()) * rounds));
    }
    return best;
}

void BM_PacketizeH264(benchmark::State& state) {
    const AlignedBytes frame = FrameFor(state);
    std::vector<uint8_t> packet(RtpH264Packetizer::kPacketBufferSize);
    RtpH264Packetizer packetizer;
    RtpHeader header;
    uint16_t sequence = 0;
    size_t packets = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        packetizer.SetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
        while (packetizer.NextPacket(header, sequence, packet.data()) != 0) ++packets;
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double bytes = static_cast<double>(frame.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    // Throughput relative to memcpy of the same bytes (1.0 = as fast).
    state.counters["vs_memcpy"] = MemcpySecondsPerByte(frame) / (elapsed.count() / bytes);
}
BENCHMARK(BM_PacketizeH264)->Arg(0)->Arg(1)->ArgName("idr100k_p10k");

void BM_MemcpyFrame(benchmark::State& state) {
    const AlignedBytes frame = FrameFor(state);
    AlignedBytes target(std::vector<uint8_t>(frame.size(), 1));
    for (auto _ : state) {
        std::memcpy(target.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(frame.size()) * state.iterations());
}
BENCHMARK(BM_MemcpyFrame)->Arg(0)->Arg(1)->ArgName("idr100k_p10k");

void BM_PacketizeAac(benchmark::State& state) {
    const std::vector<uint8_t> unit(static_cast<size_t>(state.range(0)), 0x21);
    std::vector<uint8_t> packet(RtpAacPacketizer::kPacketBufferSize);
    RtpAacPacketizer packetizer;
    uint16_t sequence = 0;
    for (auto _ : state) {
        packetizer.SetFrame(unit.data(), static_cast<uint32_t>(unit.size()), 0, 1);
        while (packetizer.NextPacket(sequence, packet.data()) != 0) {
        }
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(unit.size()) * state.iterations());
}
BENCHMARK(BM_PacketizeAac)->Arg(371)->Arg(3000);

// A UDP socket pair on loopback; the receiver drains on a thread so sends
// meet a live socket, as with a real client.
class Loopback {
public:
    Loopback() {
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        const timeval timeout{0, 50000};
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        drain = std::thread([this] {
            std::vector<uint8_t> buffer(2048);
            while (!stop) ::recv(receiver, buffer.data(), buffer.size(), 0);
        });
    }
    ~Loopback() {
        stop = true;
        drain.join();
        ::close(sender);
        ::close(receiver);
    }
    int sender = -1;
    int receiver = -1;
    sockaddr_in address{};

private:
    std::atomic<bool> stop{false};
    std::thread drain;
};

size_t PacketsPerFrame(const AlignedBytes& frame) {
    std::vector<uint8_t> packet(RtpH264Packetizer::kPacketBufferSize);
    RtpH264Packetizer packetizer;
    RtpHeader header;
    uint16_t sequence = 0;
    size_t packets = 0;
    packetizer.SetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    while (packetizer.NextPacket(header, sequence, packet.data()) != 0) ++packets;
    return packets;
}

// Counters: packets sent per second, and its inverse, the time per packet
// (shown with an SI suffix: "2.1u" is 2.1 microseconds).
void SetPacketCounters(benchmark::State& state, double packets) {
    state.counters["packets"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["time_per_packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SendH264Frame(benchmark::State& state) {
    const AlignedBytes frame = FrameFor(state);
    Loopback loopback;
    RingBufferIMFSample ring(2);
    RtpH264Runner runner;
    runner.Setup(loopback.sender, loopback.address, 1, &ring);
    RtpHeader header;
    for (auto _ : state) runner.SendH264RtpFrame(frame.data(), static_cast<uint32_t>(frame.size()), &header);
    state.SetBytesProcessed(static_cast<int64_t>(frame.size()) * state.iterations());
    SetPacketCounters(state, static_cast<double>(PacketsPerFrame(frame)) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SendH264Frame)->Arg(0)->Arg(1)->ArgName("idr100k_p10k")->UseRealTime();

void BM_SendAacFrame(benchmark::State& state) {
    const std::vector<uint8_t> unit(371, 0x21);
    Loopback loopback;
    RingBufferIMFSample ring(2);
    RtpAacRunner runner;
    runner.Setup(loopback.sender, loopback.address, 1, &ring, 48000);
    for (auto _ : state) runner.SendAacRtpFrame(unit.data(), static_cast<uint32_t>(unit.size()), 0);
    SetPacketCounters(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SendAacFrame)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
