// The host's failure lines: each cause the library reports gets its own
// advice, and the holder of port 8086 is read from ss's output.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Host/FailureHint.h"

namespace {

struct HintCase {
    const char* name;
    FailureFacts facts;
    const char* expected;  // a part the line must hold
};

class FailureHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(FailureHintTest, NamesTheCauseAndWhatToTry) {
    const std::string line = FailureHint::Line(GetParam().facts);
    EXPECT_EQ(line.rfind("hint: ", 0), 0U) << line;
    EXPECT_NE(line.find(GetParam().expected), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

FailureFacts Facts(int32_t code, int systemError, std::string subject) {
    FailureFacts facts;
    facts.code = code;
    facts.systemError = systemError;
    facts.subject = std::move(subject);
    return facts;
}

FailureFacts WithHolder(FailureFacts facts, std::string holder) {
    facts.portHolder = std::move(holder);
    return facts;
}

FailureFacts WithListen(FailureFacts facts) {
    facts.listenAddress = "192.0.2.1";
    facts.localAddresses = {"127.0.0.1", "10.0.0.5"};
    return facts;
}

FailureFacts OnTestDevices(FailureFacts facts) {
    facts.testDevices = true;
    return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureHintTest,
    ::testing::Values(
        HintCase{"PortHeld", WithHolder(Facts(104513, EADDRINUSE, "0.0.0.0:8086"), "nginx (pid 812)"),
                 "TCP port 8086 (0.0.0.0:8086) is in use by nginx (pid 812); stop it"},
        HintCase{"PortHeldByUnknown", Facts(104513, EADDRINUSE, "127.0.0.1:8086"), "ss -tlnp"},
        HintCase{"RtpPortsTaken", Facts(104513, EADDRINUSE, ""), "-rtsp_transport tcp"},
        HintCase{"AddressNotLocal", WithListen(Facts(104513, EADDRNOTAVAIL, "192.0.2.1:8086")),
                 "--listen 192.0.2.1 is not an address of this machine (its addresses: 127.0.0.1, 10.0.0.5)"},
        HintCase{"OtherNetwork", Facts(104513, ENETDOWN, "0.0.0.0:8086"), "Network is down, 0.0.0.0:8086"},
        HintCase{"CameraPermission", Facts(104506, EACCES, "/dev/video0"),
                 "no permission to open the camera /dev/video0; add your user to the video group"},
        HintCase{"CameraBusy", Facts(104506, EBUSY, "/dev/video0"), "camera /dev/video0 is in use by another"},
        HintCase{"NoCamera", Facts(104506, 0, ""), "no usable camera was found (--source system); use --source test"},
        HintCase{"TestCamera", OnTestDevices(Facts(104506, 0, "")), "the built-in test camera failed"},
        HintCase{
            "MicrophoneBusy", Facts(104505, EBUSY, "plughw:0,0"),
            "microphone plughw:0,0 is in use by another program (fuser -v /dev/snd/*); close it, or use --no-audio"},
        HintCase{"MicrophonePermission", Facts(104505, EACCES, "default"), "to the audio group"},
        HintCase{"NoMicrophone", Facts(104505, ENOENT, "default"), "no usable microphone was found"},
        HintCase{"NoH264", Facts(104507, 0, ""), "libx264"}, HintCase{"AacSetup", Facts(104510, 0, ""), "--no-audio"},
        HintCase{"VideoPipeline", Facts(104516, 0, ""), "--source test"},
        HintCase{"RtspStart", Facts(104518, 0, ""), "the log file says why"},
        HintCase{"Unlisted", Facts(123, 0, ""), "man nuv-stream-server"}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return info.param.name; });

TEST(FailureHintPortHolderTest, ReadsTheFirstProcessOfSs) {
    EXPECT_EQ(FailureHint::PortHolder("LISTEN 0 4096 0.0.0.0:8086 0.0.0.0:* users:((\"nginx\",pid=812,fd=6),"
                                      "(\"nginx\",pid=813,fd=6))\n"),
              "nginx (pid 812)");
    EXPECT_EQ(FailureHint::PortHolder("LISTEN 0 4096 0.0.0.0:8086 0.0.0.0:*\n"), "");  // not root: no users
    EXPECT_EQ(FailureHint::PortHolder(""), "");
    EXPECT_EQ(FailureHint::PortHolder("users:((\"ev\x1b]il\",pid=9,fd=3))"), "ev?]il (pid 9)");
}

}  // namespace
