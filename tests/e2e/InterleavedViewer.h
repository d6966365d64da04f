// A scripted viewer on one RTSP connection to 127.0.0.1:8086 that reads the
// answers and the interleaved ('$') frames as they come, handing each frame
// to its sink. Used by the test thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class InterleavedViewer {
public:
    using Clock = std::chrono::steady_clock;
    // channel, and the frame's payload (an RTP or RTCP packet).
    using FrameSink = std::function<void(uint8_t channel, const uint8_t* data, size_t size)>;

    // receiveBuffer: the socket's SO_RCVBUF, 0 for the kernel's default.
    explicit InterleavedViewer(FrameSink sink, int receiveBuffer = 0);
    ~InterleavedViewer();
    InterleavedViewer(const InterleavedViewer&) = delete;
    InterleavedViewer& operator=(const InterleavedViewer&) = delete;

    // Tries for up to 5 s: the server may still be opening its port.
    bool Connect();
    void Send(const std::string& request);
    // Reads until `until`, or until done() says so, or the connection ends.
    void Read(
        Clock::time_point until, const std::function<bool()>& done = [] { return false; });
    // The answer with that CSeq, once it came.
    std::optional<std::string> Answer(int cseq) const;

    static std::string Request(const std::string& method, const std::string& url, int cseq,
                               const std::string& headers = "");

    std::vector<std::string> answers;

private:
    void Parse();

    FrameSink sink;
    int receiveBuffer;
    int fd = -1;
    std::string pending;
};
