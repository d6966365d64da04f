#include "nuv_stream_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Facade/StreamServer.h"
#include "Facade/TextToBuffer.h"
#include "Logging/PlogHelper.h"
#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

// A plain function has no captured state, so it finds its recorder through a shared slot: slot 0
// is what the tests read as first, slot 1 as second.
void RecordFirst(int32_t oldState, int32_t newState, int32_t code) {
    StatusChangeRecorder::Shared(0).Add(oldState, newState, code);
}
void RecordSecond(int32_t oldState, int32_t newState, int32_t code) {
    StatusChangeRecorder::Shared(1).Add(oldState, newState, code);
}

class NuvStreamServerTest : public FacadeServerTest {};

TEST_F(NuvStreamServerTest, OpenCloseAndRefusals) {
    EXPECT_EQ(nuv_stream_server_close(), 104501);
    EXPECT_EQ(nuv_stream_server_open(RecordFirst, false, false), 104502);
    EXPECT_TRUE(first.All().empty());
    EXPECT_EQ(nuv_stream_server_open(RecordFirst, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_open(RecordFirst, true, true), 104500);
    EXPECT_EQ(nuv_stream_server_close(), 100000);
    EXPECT_EQ(nuv_stream_server_close(), 104501);
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
}

// The C and the C++ interface answer alike: the profile is chosen while closed.
TEST_F(NuvStreamServerTest, RtspProfileIsChosenOnlyWhileClosed) {
    WrapperCLI::StreamServer wrapper;
    // Both setters go through the same steps. The wrapper's setter is refused after an open made
    // through the C call because both interfaces act on one server.
    const std::function<int32_t(int32_t)> setters[] = {
        nuv_stream_server_set_rtsp_profile, [&wrapper](int32_t profile) { return wrapper.SetRtspProfile(profile); }};
    for (const auto& set : setters) {
        EXPECT_EQ(set(2), 104502);
        EXPECT_EQ(set(-1), 104502);
        EXPECT_EQ(set(1), 100000);
        ASSERT_EQ(nuv_stream_server_open(RecordFirst, true, true), 100000);
        EXPECT_EQ(set(0), 104500);
        EXPECT_EQ(set(7), 104500) << "open is refused first";
        ASSERT_EQ(nuv_stream_server_close(), 100000);
        EXPECT_EQ(set(0), 100000);
    }
}

TEST_F(NuvStreamServerTest, NullCallbackKeepsTheEarlierOne) {
    ASSERT_EQ(nuv_stream_server_open(RecordFirst, true, false), 100000);
    ASSERT_EQ(nuv_stream_server_close(), 100000);
    ASSERT_EQ(nuv_stream_server_open(nullptr, false, true), 100000);
    ASSERT_EQ(nuv_stream_server_close(), 100000);
    // Each run may also have reached Listening on its own threads before its close.
    EXPECT_EQ(first.CountInto(0), 2u);
    EXPECT_EQ(first.CountInto(5), 2u);
    const size_t firstSeen = first.All().size();
    ASSERT_EQ(nuv_stream_server_open(RecordSecond, true, true), 100000);
    EXPECT_EQ(first.All().size(), firstSeen);
    // The run may already have gone on (to Listening, or failed) on its own threads.
    const std::vector<Change> seen = second.All();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (Change{5, 0, 100000}));
}

// The callback goes with the server: a host may unload its code after dispose.
TEST_F(NuvStreamServerTest, OpenAfterDisposeWorksOnAFreshServerWithoutTheOldCallback) {
    ASSERT_EQ(nuv_stream_server_open(RecordFirst, true, true), 100000);
    nuv_stream_server_dispose();
    nuv_stream_server_dispose();
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
    EXPECT_EQ(nuv_stream_server_open(nullptr, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_close(), 100000);
    EXPECT_EQ(first.All().size(), 2u) << "no callback after dispose returned";
    ASSERT_EQ(nuv_stream_server_open(RecordSecond, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_close(), 100000);
    EXPECT_EQ(second.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
}

TEST_F(NuvStreamServerTest, NoConnectedDeviceGivesAnEmptyAddress) {
    char buffer[16];
    // Filling with 'x' first means the empty string below can only come from a terminator that was
    // really written.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nuv_stream_server_get_connected_device_ip(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(nuv_stream_server_open(RecordFirst, true, true), 100000);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nuv_stream_server_get_connected_device_ip(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(nuv_stream_server_get_connected_device_ip(nullptr, 0), 0);
}

// The returned length ignores the buffer size, so a result not below the size tells the caller
// that text was cut: 15 characters into 15 bytes write 14 plus the NUL and still return 15.
TEST(TextToBufferTest, WritesATerminatedPrefixAndReturnsTheFullLength) {
    struct Case {
        const char* text;
        int32_t size;
        const char* written;  // null: the buffer is left untouched
    };
    const Case cases[] = {
        {"192.168.100.200", 32, "192.168.100.200"},
        {"192.168.100.200", 16, "192.168.100.200"},  // exact fit with the NUL
        {"192.168.100.200", 15, "192.168.100.20"},
        {"192.168.100.200", 1, ""},
        {"192.168.100.200", 0, nullptr},
        {"192.168.100.200", -5, nullptr},
        {"", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.size));
        // Larger than any size in the table, and filled with '#' so that a byte written past the
        // terminator shows up.
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(TextToBuffer(c.text, buffer, c.size), static_cast<int32_t>(std::strlen(c.text)));
        if (c.written != nullptr) {
            EXPECT_STREQ(buffer, c.written);
            EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#');  // nothing past the NUL
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    EXPECT_EQ(TextToBuffer("10.0.0.1", nullptr, 8), 8);
}

TEST(NuvNamesTest, CodesStatusesAndLogPath) {
    EXPECT_STREQ(nuv_error_code_name(104506), "CameraError");
    EXPECT_STREQ(nuv_error_code_name(100000), "Success");
    EXPECT_STREQ(nuv_error_code_name(42), "Unknown");
    EXPECT_STREQ(nuv_status_name(0), "Opening");
    EXPECT_STREQ(nuv_status_name(5), "Closed");
    EXPECT_STREQ(nuv_status_name(9), "Unknown");

    const std::string expected = PlogHelper::LogFilePath();
    char path[512];
    // The result counts characters without the NUL, and the comparison below needs the whole path
    // to fit in 512 bytes.
    ASSERT_EQ(nuv_log_file_path(path, sizeof path), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(path, expected);
}

}  // namespace
