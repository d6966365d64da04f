// The access settings of both interfaces: accepted while closed, refused
// while open, and listen addresses other than numeric IPv4 or IPv6, or ones
// nobody can connect to, refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Facade/StreamServer.h"
#include "nuv_stream_server.h"
#include "tests/support/TestLog.h"
#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

void RecordChange(int32_t oldState, int32_t newState, int32_t code) {
    StatusChangeRecorder::Shared(0).Add(oldState, newState, code);
}

class AccessSettingsTest : public FacadeServerTest {
protected:
    // Also runs when a failed ASSERT ends a test early, so a server left open is closed before the
    // base fixture disposes it.
    void TearDown() override {
        nuv_stream_server_close();
        FacadeServerTest::TearDown();
    }
};

// What cannot work is refused with a log line that names neither the user nor
// the password; the C and the C++ interface answer alike.
TEST_F(AccessSettingsTest, CredentialsWhileClosed) {
    struct Case {
        const char* user;
        const char* password;
        int32_t expected;
        const char* logged;  // the refusal's reason, or null
    };
    const Case cases[] = {
        {"viewer", "s3cret", 100000, nullptr},
        {"vi ewer", "pass word", 100000, nullptr},
        {"\xc3\xa9l\xc3\xa8ve", "s3cret", 100000, nullptr},  // UTF-8 is text, not control
        {nullptr, nullptr, 100000, nullptr},                 // off
        {"", "ignored", 100000, nullptr},                    // off
        {"viewer", nullptr, 104502, "no password"},
        {"viewer", "", 104502, "empty password"},
        {"vie\rwer", "s3cret", 104502, "control character in the user name"},
        {"viewer\n", "s3cret", 104502, "control character in the user name"},
        {"\tviewer", "s3cret", 104502, "control character in the user name"},
        {"vie\x7fwer", "s3cret", 104502, "control character in the user name"},
        {"\x1b[31m", "s3cret", 104502, "control character in the user name"},
    };
    WrapperCLI::StreamServer wrapper;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(null)") + " / " + (c.password ? c.password : "(null)"));
        const size_t logBefore = TestLogFile::Instance().Text().size();
        EXPECT_EQ(nuv_stream_server_set_credentials(c.user, c.password), c.expected);
        const std::string added = TestLogFile::Instance().Text().substr(logBefore);
        if (c.logged != nullptr) {
            EXPECT_NE(added.find(std::string("] RTSP credentials refused: ") + c.logged + "\n"), std::string::npos)
                << added;
            if (c.password != nullptr && *c.password != '\0') {
                EXPECT_EQ(added.find(c.password), std::string::npos);
            }
        }
        if (c.user != nullptr && c.password != nullptr) {
            EXPECT_EQ(wrapper.SetCredentials(c.user, c.password), c.expected);
        }
    }
}

// Numeric IPv4 or IPv6 only; addresses nobody can connect to (broadcast,
// multicast, a link-local one without its interface) are refused too.
TEST_F(AccessSettingsTest, ListenAddressMustBeNumericAndReachable) {
    for (const char* address :
         {"127.0.0.1", "0.0.0.0", "192.168.1.10", "::1", "::", "2001:db8::5", "fe80::1%lo", "fe80::1%1"}) {
        EXPECT_EQ(nuv_stream_server_set_listen_address(address), 100000) << address;
    }
    EXPECT_EQ(nuv_stream_server_set_listen_address(nullptr), 100000);
    for (const char* address : {"", "localhost", "127.1", "127.0.0.1 ", "0x7f.0.0.1", "256.0.0.1", "1.2.3.4.5", "[::1]",
                                "::1%no-such-interface", "::g"}) {
        EXPECT_EQ(nuv_stream_server_set_listen_address(address), 104502) << address;
    }
}

TEST_F(AccessSettingsTest, ListenAddressNobodyReachesIsRefusedAndLogged) {
    const struct {
        const char* address;
        const char* why;
    } cases[] = {
        {"255.255.255.255", "it is a broadcast address"},        {"224.0.0.1", "it is a multicast address"},
        {"239.255.255.250", "it is a multicast address"},        {"ff02::1", "it is a multicast address"},
        {"fe80::1", "a link-local address needs its interface"},
    };
    for (const auto& c : cases) {
        const LogSince log;
        EXPECT_EQ(nuv_stream_server_set_listen_address(c.address), 104502) << c.address;
        const std::string added = log.Text();
        EXPECT_NE(added.find(std::string("RTSP listen address ") + c.address + " refused: " + c.why), std::string::npos)
            << added;
    }
    // The setting before the refusals stays.
    ASSERT_EQ(nuv_stream_server_set_listen_address("127.0.0.1"), 100000);
    EXPECT_EQ(nuv_stream_server_set_listen_address("224.0.0.1"), 104502);
}

TEST_F(AccessSettingsTest, RefusedWhileOpen) {
    ASSERT_EQ(nuv_stream_server_open(nullptr, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_set_credentials("viewer", "s3cret"), 104500);
    EXPECT_EQ(nuv_stream_server_set_credentials(nullptr, nullptr), 104500);
    EXPECT_EQ(nuv_stream_server_set_listen_address("127.0.0.1"), 104500);
    EXPECT_EQ(nuv_stream_server_set_listen_address("not an address"), 104500);  // nothing is looked at
    ASSERT_EQ(nuv_stream_server_close(), 100000);
    // The address refused a moment ago is accepted after the close, so the refusal came from the
    // open state and not from the value.
    EXPECT_EQ(nuv_stream_server_set_listen_address("127.0.0.1"), 100000);
}

// Results match the C functions except for the empty address, which is accepted here but gives
// 104502 there.
TEST_F(AccessSettingsTest, CppFacadeSetsTheSame) {
    WrapperCLI::StreamServer server;
    EXPECT_EQ(server.SetCredentials("viewer", "s3cret"), 100000);
    EXPECT_EQ(server.SetCredentials("", ""), 100000);
    EXPECT_EQ(server.SetListenAddress(""), 100000);  // every interface
    EXPECT_EQ(server.SetListenAddress("127.0.0.1"), 100000);
    EXPECT_EQ(server.SetListenAddress("localhost"), 104502);
    ASSERT_EQ(server.Open(true, true), 100000);
    EXPECT_EQ(server.SetCredentials("viewer", "s3cret"), 104500);
    EXPECT_EQ(server.SetListenAddress(""), 104500);
    EXPECT_EQ(server.Close(), 100000);
}

// An address this machine lacks ends the run with 104513, and the cause says
// why and which address; the next open starts without it.
TEST_F(AccessSettingsTest, FailureCauseTellsTheMissingListenAddress) {
    ASSERT_EQ(nuv_stream_server_set_listen_address("192.0.2.1"), 100000);  // TEST-NET-1
    ASSERT_EQ(nuv_stream_server_open(RecordChange, true, true), 100000);
    ASSERT_TRUE(first.WaitForCount(2));
    EXPECT_EQ(first.All().back(), (Change{0, 5, 104513}));
    char subject[64] = {};
    EXPECT_EQ(nuv_stream_server_failure_cause(104513, subject, sizeof subject), EADDRNOTAVAIL);
    EXPECT_STREQ(subject, "192.0.2.1:8086");
    EXPECT_EQ(nuv_stream_server_failure_cause(104513, nullptr, 0), EADDRNOTAVAIL);
    EXPECT_EQ(nuv_stream_server_failure_cause(104502, subject, sizeof subject), 0);  // no system call behind it
    EXPECT_STREQ(subject, "");
    WrapperCLI::StreamServer server;
    std::string text;
    EXPECT_EQ(server.FailureCause(104513, text), EADDRNOTAVAIL);
    EXPECT_EQ(text, "192.0.2.1:8086");

    ASSERT_EQ(nuv_stream_server_set_listen_address("127.0.0.1"), 100000);
    first.Clear();
    ASSERT_EQ(nuv_stream_server_open(RecordChange, true, true), 100000);
    ASSERT_TRUE(first.WaitForCount(2));
    EXPECT_EQ(nuv_stream_server_failure_cause(104513, subject, sizeof subject), 0);
    EXPECT_STREQ(subject, "");
}

}  // namespace
