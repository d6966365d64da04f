#include "StreamServer/rtp/RtpInterleavedWriter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StreamServer/rtp/RtpInterleavedFrame.h"

namespace {

class RtpInterleavedWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    // Starts the writer, then shrinks the buffers, so the client's side fills soon.
    void Start(RtpInterleavedWriter& writer) {
        writer.Start();
        const int small = 16 * 1024;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    void TearDown() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // One access unit of `packets` frames on channel 0, each packet's first
    // byte its unit's number.
    static std::vector<uint8_t> Unit(uint8_t number, size_t packets, size_t packetSize) {
        std::vector<uint8_t> frames;
        const std::vector<uint8_t> packet(packetSize, number);
        for (size_t i = 0; i < packets; ++i) RtpInterleavedFrame::Append(0, packet.data(), packetSize, frames);
        return frames;
    }

    // Reads until `quietMs` pass without data.
    std::string ReadAll(int quietMs = 300) {
        std::string received;
        char buffer[65536];
        pollfd in{fds[1], POLLIN, 0};
        while (::poll(&in, 1, quietMs) > 0) {
            const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, n);
        }
        return received;
    }

    int fds[2] = {-1, -1};
};

// Cuts the stream back into messages: '$' frames (their first payload byte)
// and answer texts, so that a frame cut by another write shows.
std::vector<std::string> Messages(const std::string& stream) {
    std::vector<std::string> messages;
    for (size_t at = 0; at < stream.size();) {
        if (stream[at] == '$') {
            const size_t length = static_cast<uint8_t>(stream[at + 2]) << 8 | static_cast<uint8_t>(stream[at + 3]);
            messages.push_back("unit " + std::to_string(static_cast<uint8_t>(stream[at + 4])));
            at += 4 + length;
            continue;
        }
        const size_t end = stream.find("\r\n\r\n", at);
        if (end == std::string::npos) return {"broken stream at " + std::to_string(at)};
        messages.push_back(stream.substr(at, end + 4 - at));
        at = end + 4;
    }
    return messages;
}

TEST_F(RtpInterleavedWriterTest, AnswersAndMediaArriveWholeAndInOrder) {
    RtpInterleavedWriter writer(fds[0]);
    Start(writer);
    ASSERT_TRUE(writer.PushVideo(Unit(1, 30, 1400), true).queued);
    ASSERT_TRUE(writer.PushAnswer("RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n"));
    ASSERT_TRUE(writer.PushAudio(Unit(2, 1, 400)));
    ASSERT_TRUE(writer.PushReport(Unit(3, 1, 52)));
    std::vector<std::string> expected(30, "unit 1");
    expected.insert(expected.end(), {"RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n", "unit 2", "unit 3"});
    EXPECT_EQ(Messages(ReadAll()), expected);
    EXPECT_TRUE(writer.Flush(1000));
}

// The client stops reading: pushes return at once, video drops to the next
// key frame, and when the client reads again the stream is whole.
TEST_F(RtpInterleavedWriterTest, SlowReaderNeverBlocksAPushAndGetsWholeUnitsBack) {
    RtpInterleavedWriter writer(fds[0], 64 * 1024);
    Start(writer);
    const auto start = std::chrono::steady_clock::now();
    int keyFrameRequests = 0;
    for (uint8_t unit = 1; unit <= 30; ++unit) {
        if (writer.PushVideo(Unit(unit, 10, 1000), unit == 1).keyFrameNeeded) ++keyFrameRequests;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // not one wait per push
    EXPECT_EQ(keyFrameRequests, 1);
    EXPECT_FALSE(writer.Flush(200));  // stuck behind the reader
    std::vector<std::string> messages = Messages(ReadAll());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "unit 1");
    EXPECT_LT(messages.size(), 300u);     // some units were dropped
    EXPECT_EQ(messages.size() % 10, 0u);  // whole units only
    EXPECT_TRUE(writer.Flush(1000));

    // Caught up: deltas still wait for the key frame.
    EXPECT_FALSE(writer.PushVideo(Unit(31, 10, 1000), false).queued);
    EXPECT_TRUE(writer.PushVideo(Unit(32, 10, 1000), true).queued);
    EXPECT_TRUE(writer.PushVideo(Unit(33, 10, 1000), false).queued);
    messages = Messages(ReadAll());
    std::vector<std::string> expected(10, "unit 32");
    expected.insert(expected.end(), 10, "unit 33");
    EXPECT_EQ(messages, expected);
}

TEST_F(RtpInterleavedWriterTest, AClosedConnectionFailsAndStopEndsTheThread) {
    RtpInterleavedWriter writer(fds[0]);
    Start(writer);
    ::close(fds[1]);
    fds[1] = ::socket(AF_UNIX, SOCK_STREAM, 0);  // TearDown closes something
    for (uint8_t unit = 0; unit < 20 && !writer.HasFailed(); ++unit) {
        writer.PushAudio(Unit(unit, 1, 500));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_FALSE(writer.Flush(100));
    writer.Stop();
}

}  // namespace
