// The media choices of both interfaces: accepted while closed, refused while
// open, values out of bounds refused; the check against the test devices.
#include <gtest/gtest.h>

#include <string>

#include "Facade/StreamServer.h"
#include "nuv_stream_server.h"
#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

// Drives the media setters through the C interface and the C++ wrapper and compares their result
// codes: 100000 for accepted, 104502 for a refused value, 104500 while the server is open. The
// media check then reports in text what the stored choices lead to on the test devices. Choices
// are made on a closed server, so each test closes it before the base fixture disposes of it.
class MediaChoicesTest : public FacadeServerTest {
protected:
    void TearDown() override {
        nuv_stream_server_close();
        FacadeServerTest::TearDown();
    }

    // Gives back the check's text and puts its result code in `code`, so one call lets a test
    // compare both.
    static std::string Check(int32_t* code) {
        char text[1024];
        *code = nuv_stream_server_check_media(true, true, text, sizeof text);
        return text;
    }
};

TEST_F(MediaChoicesTest, ValuesAreCheckedWhileClosed) {
    struct Case {
        int32_t width, height, fps, code;
    };
    // Cases sit at the edges: width and height may be 0 only together, 640 passes where 641 does
    // not, and 240 fps is accepted where 241 is refused.
    const Case formats[] = {
        {0, 0, 0, 100000},      {640, 480, 15, 100000},  {0, 0, 60, 100000},     {7680, 4320, 240, 100000},
        {641, 480, 0, 104502},  {640, 0, 0, 104502},     {0, 480, 0, 104502},    {-640, 480, 0, 104502},
        {8194, 480, 0, 104502}, {640, 480, 241, 104502}, {640, 480, -1, 104502},
    };
    for (const Case& c : formats) {
        EXPECT_EQ(nuv_stream_server_set_video_format(c.width, c.height, c.fps), c.code)
            << c.width << "x" << c.height << "@" << c.fps;
    }
    // Accepted rates run from 16000 to 100000000, with the neighbours 15999 and 100000001 refused;
    // 0 lies outside that range and is still accepted.
    for (const int32_t bits : {0, 16000, 500000, 100000000}) EXPECT_EQ(nuv_stream_server_set_bitrate(bits), 100000);
    for (const int32_t bits : {-1, 15999, 100000001}) EXPECT_EQ(nuv_stream_server_set_bitrate(bits), 104502);
    for (const char* name : {"auto", "x264", "vaapi", "v4l2m2m"})
        EXPECT_EQ(nuv_stream_server_set_encoder(name), 100000);
    // The cast gives the list a single element type, which a bare nullptr would prevent. "X264"
    // shows that names are case-sensitive.
    for (const char* name : {"", "X264", "nvenc", static_cast<const char*>(nullptr)})
        EXPECT_EQ(nuv_stream_server_set_encoder(name), 104502);
    EXPECT_EQ(nuv_stream_server_set_camera("/dev/video2"), 100000);
    EXPECT_EQ(nuv_stream_server_set_camera(nullptr), 100000);
    EXPECT_EQ(nuv_stream_server_set_microphone("1"), 100000);
}

TEST_F(MediaChoicesTest, RefusedWhileOpen) {
    ASSERT_EQ(nuv_stream_server_open(nullptr, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_set_camera("1"), 104500);
    EXPECT_EQ(nuv_stream_server_set_microphone("1"), 104500);
    EXPECT_EQ(nuv_stream_server_set_video_format(640, 480, 15), 104500);
    EXPECT_EQ(nuv_stream_server_set_video_format(641, 480, 15), 104500);  // nothing is looked at
    EXPECT_EQ(nuv_stream_server_set_bitrate(500000), 104500);
    EXPECT_EQ(nuv_stream_server_set_encoder("x264"), 104500);
    // Starts at a value that is no result code, so the 104500 below must come from the check
    // itself.
    int32_t code = 0;
    Check(&code);
    EXPECT_EQ(code, 104500);
}

TEST_F(MediaChoicesTest, CheckSaysWhatIsStreamedOrWhatTheDevicesOffer) {
    int32_t code = 0;
    ASSERT_EQ(nuv_stream_server_set_video_format(640, 480, 15), 100000);
    EXPECT_EQ(Check(&code), "camera nuvstream Test Camera: 640x480 at 15 fps");
    EXPECT_EQ(code, 100000);
    ASSERT_EQ(nuv_stream_server_set_camera("3"), 100000);
    // rfind with position 0 can match only at the very start, so this is a prefix test and
    // whatever follows the first camera is left open.
    EXPECT_EQ(Check(&code).rfind("no camera \"3\"; the cameras are: [0] nuvstream Test Camera (test:camera)", 0), 0u);
    EXPECT_EQ(code, 104502);
    // The camera choice is taken back first, so that the next refusal can only concern the
    // microphone.
    ASSERT_EQ(nuv_stream_server_set_camera(nullptr), 100000);
    ASSERT_EQ(nuv_stream_server_set_microphone("no such microphone"), 100000);
    EXPECT_EQ(Check(&code).rfind("no microphone \"no such microphone\"; the microphones are: [0] nuvstream Test "
                                 "Microphone (test:microphone)",
                                 0),
              0u);
    EXPECT_EQ(code, 104502);
    ASSERT_EQ(nuv_stream_server_set_microphone(nullptr), 100000);
    ASSERT_EQ(nuv_stream_server_set_encoder("x264"), 100000);
    Check(&code);
    EXPECT_EQ(code, 100000);
}

TEST_F(MediaChoicesTest, EveryEncoderIsListedInTheOrderTried) {
    // The first call, with no buffer, returns the length of the text; one more byte holds the
    // terminator.
    std::vector<char> text(static_cast<size_t>(nuv_list_encoders(nullptr, 0)) + 1);
    nuv_list_encoders(text.data(), static_cast<int32_t>(text.size()));
    const std::string listed = text.data();
    const size_t vaapi = listed.find("vaapi: ");
    // The leading newline ties the name to the start of a line, so a mention inside another
    // encoder's line does not count.
    const size_t v4l2 = listed.find("\nv4l2m2m: ");
    const size_t x264 = listed.find("\nx264: available");
    EXPECT_EQ(vaapi, 0u) << listed;
    EXPECT_NE(v4l2, std::string::npos) << listed;
    EXPECT_NE(x264, std::string::npos) << listed;
    EXPECT_LT(v4l2, x264);
    // "auto" is accepted by the setter but is not an encoder of its own, so the list has three
    // entries.
    EXPECT_EQ(WrapperCLI::StreamServer::ListEncoders().size(), 3u);
}

TEST_F(MediaChoicesTest, CppFacadeSetsTheSame) {
    WrapperCLI::StreamServer server;
    EXPECT_EQ(server.SetCamera("0"), 100000);
    EXPECT_EQ(server.SetMicrophone(""), 100000);
    EXPECT_EQ(server.SetVideoFormat(320, 240, 10), 100000);
    EXPECT_EQ(server.SetBitRate(250000), 100000);
    EXPECT_EQ(server.SetEncoder("x264"), 100000);
    EXPECT_EQ(server.SetEncoder("best"), 104502);
    std::string text;
    EXPECT_EQ(server.CheckMediaChoices(true, false, &text), 100000);
    EXPECT_EQ(text, "camera nuvstream Test Camera: 320x240 at 10 fps");
    ASSERT_EQ(server.Open(true, true), 100000);
    // The same rate was accepted above while closed, so it is the open server that causes this
    // refusal, not the value.
    EXPECT_EQ(server.SetBitRate(250000), 104500);
    EXPECT_EQ(server.Close(), 100000);
}

}  // namespace
