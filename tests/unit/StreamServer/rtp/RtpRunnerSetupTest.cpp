// Setup contract of both RTP senders: argument checks, repeated Setup, and
// Start before Setup.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "StreamServer/rtp/RtpAacRunner.h"
#include "StreamServer/rtp/RtpH264Runner.h"
#include "tests/support/TestLog.h"

namespace {

// Gives each test an open UDP socket and a fresh ring, so that a refused Setup can be put down to
// the one argument the test spoils.
class RtpRunnerSetupTest : public ::testing::Test {
protected:
    // The member hides the system call of the same name, so the leading :: is needed here.
    void SetUp() override { socket = ::socket(AF_INET, SOCK_DGRAM, 0); }
    void TearDown() override { ::close(socket); }

    size_t Count(std::initializer_list<std::string_view> parts) {
        return TestLogFile::Instance().LinesWith(parts, before).size();
    }

    int socket = -1;
    sockaddr_in address{};
    RingBufferIMFSample ring{2};
    // GoogleTest builds a new fixture for every test, so this is read again each time. Count can
    // then expect exactly 1, although earlier tests in the same process may have logged the same
    // text to the shared log.
    size_t before = TestLogFile::Instance().LineCount();
};

TEST_F(RtpRunnerSetupTest, H264SetupChecksArgumentsAndKeepsTheFirstConfiguration) {
    RtpH264Runner runner;
    EXPECT_EQ(runner.Start(), nullptr) << "not set up";
    EXPECT_EQ(runner.Setup(INVALID_SOCKET, address, 1, &ring), VideoStreamerError);
    EXPECT_EQ(runner.Setup(socket, address, 1, nullptr), VideoStreamerError);
    EXPECT_FALSE(runner.IsSetupDone());
    EXPECT_EQ(Count({"ERROR", "[RtpH264Runner::Setup@", "Socket parameter is invalid"}), 1u);
    EXPECT_EQ(Count({"ERROR", "[RtpH264Runner::Setup@", "pH264EncodedRingBuffer parameter is null"}), 1u);

    // The refused calls above must leave the runner usable: the same object now accepts a valid
    // Setup.
    EXPECT_EQ(runner.Setup(socket, address, 1, &ring), Success);
    EXPECT_TRUE(runner.IsSetupDone());
    // A bad socket and a null ring still give Success, so the check for a repeated Setup comes
    // before the argument checks.
    EXPECT_EQ(runner.Setup(INVALID_SOCKET, address, 2, nullptr), Success);
    EXPECT_EQ(Count({"DEBUG", "[RtpH264Runner::Setup@", "Setup is already done"}), 1u);
}

TEST_F(RtpRunnerSetupTest, AacSetupChecksArgumentsAndKeepsTheFirstConfiguration) {
    RtpAacRunner runner;
    EXPECT_EQ(runner.Start(), nullptr) << "not set up";
    EXPECT_EQ(runner.Setup(INVALID_SOCKET, address, 1, &ring, 48000), RtpAudioError);
    EXPECT_EQ(runner.Setup(socket, address, 1, nullptr, 48000), RtpAudioError);
    // A zero rate is refused too; this is checked by the return value alone.
    EXPECT_EQ(runner.Setup(socket, address, 1, &ring, 0), RtpAudioError);
    EXPECT_FALSE(runner.IsSetupDone());
    EXPECT_EQ(Count({"ERROR", "[RtpAacRunner::Setup@", "Socket parameter is invalid"}), 1u);
    EXPECT_EQ(Count({"ERROR", "[RtpAacRunner::Setup@", "pAacEncodedRingBuffer parameter is null"}), 1u);

    EXPECT_EQ(runner.Setup(socket, address, 1, &ring, 48000), Success);
    EXPECT_EQ(runner.Setup(INVALID_SOCKET, address, 2, nullptr, 0), Success);
    EXPECT_EQ(Count({"DEBUG", "[RtpAacRunner::Setup@", "Setup is already done"}), 1u);
}

TEST_F(RtpRunnerSetupTest, H264FrameWithoutStartCodeIsLoggedAndNotSent) {
    RtpH264Runner runner;
    ASSERT_EQ(runner.Setup(socket, address, 1, &ring), Success);
    RtpHeader header;
    header.timestamp = 90090;
    // The data begins directly with a NAL header byte, and the sequence 0, 0, 1 occurs nowhere in
    // the eight bytes.
    const uint8_t frame[8] = {0x65, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(runner.SendH264RtpFrame(frame, sizeof(frame), &header));
    EXPECT_EQ(runner.GetSequenceNumber(), 0);
    EXPECT_EQ(Count({"DEBUG", "[RtpH264Runner::SendH264RtpFrame@",
                     "NALu not found in encoded frame data; timestamp: 90090d"}),
              1u);
}

}  // namespace
