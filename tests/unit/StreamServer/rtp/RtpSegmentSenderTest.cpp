/*
 * Tests a sender that hands a frame's packets to the kernel in runs, each run being one sendmsg
 * call that the kernel splits into datagrams. One test checks how a run is measured; the socket
 * tests send over loopback and compare what arrives with what was built. RecordingSendMessage can
 * stand in for the system call: it notes the call, then either fails with refusalError or forwards
 * to the real one. MakePackets has to come before Send and ExpectReceivedWhole, which both read
 * the sizes and packets it leaves in the fixture.
 */
#include "StreamServer/rtp/RtpSegmentSender.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/TestLog.h"

namespace {

#ifndef UDP_SEGMENT
// Some system headers lack this name, and the fake sendmsg needs it to recognise the control
// message.
#define UDP_SEGMENT 103
#endif

// Distance between packet starts in the shared buffer. A size above it would make MakePackets
// write into the next packet's slot, or past the end for the last one.
constexpr uint32_t kStride = 1400;

TEST(RtpSegmentSenderTest, RunsAreEqualSizesAndAtMostOneShorterAtTheEnd) {
    // 64 segments of 1000 bytes make 64000, which still fits one datagram, so this case is stopped
    // by the segment count. With 1314 bytes the byte limit comes first: 49 make 64386, while 50
    // would make 65700.
    const std::vector<uint32_t> max64(70, 1000);
    const struct {
        const char* name;
        std::vector<uint32_t> sizes;
        uint32_t run;
    } cases[] = {
        {"one", {1314}, 1},
        {"equal, then a shorter one", {1314, 1314, 1314, 700, 1314}, 4},
        {"a longer one ends the run before it", {700, 700, 1314}, 2},
        {"a shorter one first goes alone", {500, 1314, 1314}, 1},
        {"no more than 64 segments", max64, RtpSegmentSender::kMaxSegments},
        {"no more than one datagram's bytes", std::vector<uint32_t>(60, 1314), 49},
        {"none", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RtpSegmentSender::RunLength(c.sizes.data(), static_cast<uint32_t>(c.sizes.size())), c.run) << c.name;
    }
}

// A local receiver and a sending socket on loopback.
class RtpSegmentSenderSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(receiver, 0);
        ASSERT_GE(sender, 0);
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one; getsockname then writes it
        // back into destination, which Send uses as its target.
        ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)), 0);
        socklen_t length = sizeof(destination);
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&destination), &length);
        // Whole frames are sent before anything is read, so the receiver asks for room for a
        // burst; the kernel may grant less.
        const int buffer = 4 << 20;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    }
    void TearDown() override {
        ::close(receiver);
        ::close(sender);
    }

    // Packets whose bytes tell their index and position, of the given sizes.
    void MakePackets(const std::vector<uint32_t>& newSizes) {
        sizes = newSizes;
        packets.assign(sizes.size() * kStride, 0);
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Neighbouring packets differ by 7 at the same position, so swapped or shifted data
            // fails the comparison. Byte 0 of packet 2 is 14, for example.
            for (uint32_t b = 0; b < sizes[i]; ++b) packets[i * kStride + b] = static_cast<uint8_t>(i * 7 + b);
        }
    }

    // Every datagram waiting at the receiver.
    std::vector<std::vector<uint8_t>> Received() {
        std::vector<std::vector<uint8_t>> found;
        pollfd ready{receiver, POLLIN, 0};
        // Ends after 20 ms without a datagram, so expecting nothing costs one such wait.
        while (::poll(&ready, 1, 20) == 1) {
            // Larger than any UDP datagram over IPv4, so a run that was not split would show up
            // with its full size instead of being cut.
            std::vector<uint8_t> datagram(65536);
            const ssize_t size = ::recv(receiver, datagram.data(), datagram.size(), 0);
            if (size < 0) break;
            datagram.resize(static_cast<size_t>(size));
            found.push_back(std::move(datagram));
        }
        return found;
    }

    void ExpectReceivedWhole() {
        const auto found = Received();
        // A failed ASSERT leaves this helper but not the calling test, which carries on. The count
        // has to match before found[i] is read.
        ASSERT_EQ(found.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_EQ(found[i].size(), sizes[i]) << i;
            EXPECT_EQ(std::memcmp(found[i].data(), packets.data() + i * kStride, sizes[i]), 0) << i;
        }
    }

    uint32_t Send(RtpSegmentSender& segments) {
        return segments.Send(sender, destination, packets.data(), kStride, sizes.data(),
                             static_cast<uint32_t>(sizes.size()), "Failed to send RTP packet", "Test::Send");
    }

    int receiver = -1;
    int sender = -1;
    sockaddr_in destination{};
    std::vector<uint8_t> packets;
    std::vector<uint32_t> sizes;
};

// What the fake sendmsg saw: per call, the segment size and the datagram count.
struct SeenCall {
    // Stays 0 when the call carried no UDP_SEGMENT control message.
    uint16_t segment;
    size_t parts;
};
// The fake is a plain function and has no object to keep state in, hence these globals. They
// outlive a test, so each test that uses the fake sets both before sending.
std::vector<SeenCall> seenCalls;
int refusalError = 0;

ssize_t RecordingSendMessage(int socket, const msghdr* message, int flags) {
    uint16_t segment = 0;
    for (const cmsghdr* header = CMSG_FIRSTHDR(message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(message), const_cast<cmsghdr*>(header))) {
        if (header->cmsg_level == SOL_UDP && header->cmsg_type == UDP_SEGMENT)
            std::memcpy(&segment, CMSG_DATA(header), sizeof(segment));
    }
    // Noted before the refusal below, so refused calls count as well.
    seenCalls.push_back({segment, message->msg_iovlen});
    if (refusalError != 0) {
        errno = refusalError;
        return -1;
    }
    return ::sendmsg(socket, message, flags);
}

TEST_F(RtpSegmentSenderSocketTest, AFrameGoesInOneSendPerRunAndArrivesAsSeparateDatagrams) {
    // Splits into 1314 x 4 with 900, then 1314 x 2 with 400, then 12 alone: 5 + 3 + 1 = 9 packets.
    // The 900 closes the first run because it is shorter, and the next 1314 could not follow it
    // anyway.
    MakePackets({1314, 1314, 1314, 1314, 900, 1314, 1314, 400, 12});
    seenCalls.clear();
    refusalError = 0;
    RtpSegmentSender segments(&RecordingSendMessage);
    EXPECT_EQ(Send(segments), sizes.size());
    // The fake forwards to the real kernel, which may refuse the option. The number of packets
    // sent is checked above in either case.
    if (!segments.Segments()) GTEST_SKIP() << "this kernel refuses UDP segmentation offload";
    ASSERT_EQ(seenCalls.size(), 2u);  // the last one alone goes with sendto
    EXPECT_EQ(seenCalls[0].segment, 1314);
    EXPECT_EQ(seenCalls[0].parts, 5u);
    EXPECT_EQ(seenCalls[1].segment, 1314);
    EXPECT_EQ(seenCalls[1].parts, 3u);
    ExpectReceivedWhole();
}

TEST_F(RtpSegmentSenderSocketTest, RefusedOffloadFallsBackToOneDatagramPerSendAndSaysSoOnce) {
    const struct {
        const char* name;
        int error;
    } refusals[] = {{"no checksum offload", EIO}, {"option unknown", ENOPROTOOPT}, {"invalid", EINVAL}};
    for (const auto& refusal : refusals) {
        MakePackets({1314, 1314, 1314, 1314, 1314, 600});
        seenCalls.clear();
        refusalError = refusal.error;
        const size_t before = TestLogFile::Instance().LineCount();
        // A new sender for each error, because a refusal turns the offload off for the rest of the
        // object's life in this test.
        RtpSegmentSender segments(&RecordingSendMessage);
        EXPECT_EQ(Send(segments), sizes.size()) << refusal.name;
        EXPECT_FALSE(segments.Segments()) << refusal.name;
        // Also empties the receiver. Without this the check after the second Send would find 12
        // datagrams instead of 6.
        ExpectReceivedWhole();
        EXPECT_EQ(Send(segments), sizes.size()) << refusal.name;
        ExpectReceivedWhole();
        EXPECT_EQ(seenCalls.size(), 1u) << refusal.name << ": asked once, not again";
        const auto lines = TestLogFile::Instance().LinesWith({"refuses UDP segmentation offload"}, before);
        EXPECT_EQ(lines.size(), 1u) << refusal.name;
    }
    refusalError = 0;
}

TEST_F(RtpSegmentSenderSocketTest, AFailedRunIsLoggedAndNotSentAgain) {
    MakePackets({1314, 1314, 1314});
    seenCalls.clear();
    // ENOBUFS is 105 on Linux, the number expected in the log line below. Unlike the three errors
    // above, it says nothing about whether the offload is supported, so the run is lost without a
    // fallback.
    refusalError = ENOBUFS;
    const size_t before = TestLogFile::Instance().LineCount();
    RtpSegmentSender segments(&RecordingSendMessage);
    EXPECT_EQ(Send(segments), 0u);
    EXPECT_TRUE(segments.Segments()) << "a full buffer does not turn the offload off";
    EXPECT_TRUE(Received().empty());
    const auto lines = TestLogFile::Instance().LinesWith({"ERROR", "Failed to send RTP packet; error: 105"}, before);
    EXPECT_EQ(lines.size(), 1u);
    refusalError = 0;
}

TEST_F(RtpSegmentSenderSocketTest, TheRealKernelDeliversEveryDatagramWhole) {
    // 40 packets of 1314 bytes and the 333 make 52893 bytes in 41 segments, within both limits,
    // and 30 packets of 1200 follow. The checks hold whether the kernel takes the offload or the
    // sender falls back.
    std::vector<uint32_t> frame(40, 1314);
    frame.push_back(333);
    frame.insert(frame.end(), 30, 1200);
    MakePackets(frame);
    RtpSegmentSender segments;
    EXPECT_EQ(Send(segments), sizes.size());
    ExpectReceivedWhole();
}

}  // namespace
