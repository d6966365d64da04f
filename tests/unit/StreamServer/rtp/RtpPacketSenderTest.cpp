#include "StreamServer/rtp/RtpPacketSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestLog.h"

namespace {

TEST(RtpPacketSenderTest, FailuresAreLoggedAtMostOncePerInterval) {
    RtpPacketSender sender;
    const struct {
        int64_t nowMs;
        bool logged;
        uint32_t unlogged;
    } steps[] = {
        {10, true, 0},     // the first failure at once
        {11, false, 0},    //
        {500, false, 0},   //
        {1009, false, 0},  //
        {1010, true, 3},   // an interval later, with the count in between
        {5000, true, 0},   //
        {5001, false, 0},  //
        {7000, true, 1},
    };
    for (const auto& step : steps) {
        uint32_t unlogged = 12345;
        EXPECT_EQ(sender.NoteFailure(step.nowMs, &unlogged), step.logged) << step.nowMs;
        if (step.logged) {
            EXPECT_EQ(unlogged, step.unlogged) << step.nowMs;
        }
    }
}

// A client that vanished: the port is closed, loopback answers with ICMP port
// unreachable and sends fail with ECONNREFUSED. Sending goes on; the log gets
// one line, not one per packet.
TEST(RtpPacketSenderTest, VanishedClientFailsSendsWithoutFloodingTheLog) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)), 0);
    socklen_t length = sizeof(closed);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&closed), &length);
    ::close(probe);  // the port is now closed

    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    // Connected, so the socket hears of the ICMP errors.
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)), 0);
    const size_t before = TestLogFile::Instance().LineCount();
    RtpPacketSender sender;
    const uint8_t packet[20] = {0x80, 0xE0};
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        if (!sender.Send(socket, closed, packet, sizeof(packet), "Failed to send RTP packet", "Test::Send")) ++failures;
    }
    ::close(socket);
    EXPECT_GE(failures, 50);
    const auto lines =
        TestLogFile::Instance().LinesWith({"ERROR", "[Test::Send@", "Failed to send RTP packet"}, before);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 2u) << "at most one line per second";
    EXPECT_NE(lines[0].find("Failed to send RTP packet; error: 111"), std::string::npos) << lines[0];
}

}  // namespace
