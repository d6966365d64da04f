// Heap allocations per frame on the video and audio paths in steady state:
// the test camera (or microphone) through the streamer to a loopback UDP
// sink. malloc and its relatives are interposed for the whole process, so
// libavcodec's and libx264's allocations count as well as operator new's.
// The first second (encoder start-up, first IDR, ring warm-up) is not
// counted. NUV_BENCH_SECONDS sets the counted time (default 5).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/Media/Startup.h"
#include "StreamServer/pipeline/AudioStreamer.h"
#include "StreamServer/pipeline/VideoStreamer.h"
#include "bench/StreamerBench.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<bool> counting{false};

// A debugger's breakpoint here shows where the counted allocations come from:
// gdb -ex 'break AllocationHere' -ex 'commands\nbt 12\ncontinue\nend' ...
extern "C" __attribute__((noinline)) void AllocationHere() { asm volatile(""); }

inline void Count() {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (counting.load(std::memory_order_relaxed)) AllocationHere();
}

}  // namespace

// Every allocation of the process passes here; frees are not counted. The
// visibility is spelled out as the build hides symbols by default.
#define NUV_EXPORTED __attribute__((visibility("default")))
extern "C" {
NUV_EXPORTED void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
NUV_EXPORTED void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
NUV_EXPORTED void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
NUV_EXPORTED void free(void* pointer) { __libc_free(pointer); }
NUV_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
NUV_EXPORTED void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
NUV_EXPORTED void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
}

namespace {

int CountedSeconds() {
    const char* text = std::getenv("NUV_BENCH_SECONDS");
    return text ? std::max(2, std::atoi(text)) : 5;
}

// Receives the datagrams and counts the frames they carry: the RTP marker
// bit ends each video picture; each audio datagram carries one AAC frame.
class CountingSink {
public:
    CountingSink() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        thread = std::thread([this] { Receive(); });
    }
    ~CountingSink() {
        stop = true;
        thread.join();
        close(fd);
    }
    sockaddr_in address{};
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint64_t> marked{0};

private:
    void Receive() {
        unsigned char datagram[2048];
        while (!stop) {
            pollfd waiter{fd, POLLIN, 0};
            if (poll(&waiter, 1, 20) <= 0) continue;
            const ssize_t length = recv(fd, datagram, sizeof datagram, 0);
            if (length < 12) continue;
            datagrams.fetch_add(1, std::memory_order_relaxed);
            if (datagram[1] & 0x80) marked.fetch_add(1, std::memory_order_relaxed);
        }
    }
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Window {
    uint64_t allocations = 0;
    uint64_t frames = 0;
    uint64_t datagrams = 0;
};

// Streams for a second, then counts allocations and frames over the counted time.
template <class Streamer>
Window Measure(Streamer& streamer, CountingSink& sink, bool video) {
    const auto frames = [&] { return video ? sink.marked.load() : sink.datagrams.load(); };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t allocationsStart = allocations.load();
    const uint64_t framesStart = frames();
    const uint64_t datagramsStart = sink.datagrams.load();
    counting = true;
    std::this_thread::sleep_for(std::chrono::seconds(CountedSeconds()));
    counting = false;
    Window window{allocations.load() - allocationsStart, frames() - framesStart,
                  sink.datagrams.load() - datagramsStart};
    streamer.Stop();
    streamer.WaitForRunners();
    return window;
}

void Report(benchmark::State& state, const Window& window) {
    state.counters["frames"] = static_cast<double>(window.frames);
    state.counters["datagrams"] = static_cast<double>(window.datagrams);
    state.counters["allocations"] = static_cast<double>(window.allocations);
    state.counters["allocs_per_frame"] =
        window.frames ? static_cast<double>(window.allocations) / static_cast<double>(window.frames) : 0.0;
}

void BM_VideoAllocations(benchmark::State& state) {
    const std::string format = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + "@30";
    setenv("NUV_TEST_DEVICES", "1", 1);
    setenv("NUV_TEST_CAMERA", format.c_str(), 1);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    for (auto _ : state) {
        VideoStreamer streamer;
        VideoStreamInfo info{};
        CountingSink sink;
        const int sendSocket = ConnectStreamerToSink(state, streamer, info, sink.address, "video");
        if (sendSocket < 0 || !StartStreamer(state, streamer, sendSocket, "video")) break;
        Report(state, Measure(streamer, sink, true));
        close(sendSocket);
    }
    MFShutdown();
}
BENCHMARK(BM_VideoAllocations)->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond);

void BM_AudioAllocations(benchmark::State& state) {
    setenv("NUV_TEST_DEVICES", "1", 1);
    setenv("NUV_TEST_MICROPHONE", "48000x2", 1);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    for (auto _ : state) {
        AudioStreamer streamer;
        AudioStreamInfo info{};
        CountingSink sink;
        const int sendSocket = ConnectStreamerToSink(state, streamer, info, sink.address, "audio");
        if (sendSocket < 0 || !StartStreamer(state, streamer, sendSocket, "audio")) break;
        Report(state, Measure(streamer, sink, false));
        close(sendSocket);
    }
    MFShutdown();
}
BENCHMARK(BM_AudioAllocations)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
