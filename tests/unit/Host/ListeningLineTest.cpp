// The host's "listening:" line for a --listen address or for what the
// machine's interfaces offer.
#include "Host/ListeningLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListeningLineTest, NamesWhereViewersConnect) {
    const struct {
        const char* name;
        const char* scheme;
        const char* listen;
        // Filled in the order IPv4, IPv6, loopback IPv6. An empty {} means no network address and
        // no ::1, which leaves 127.0.0.1.
        LocalAddresses::Preferred found;
        std::string line;
    } cases[] = {
        {"--listen IPv4",
         "rtsp",
         "127.0.0.1",
         {"192.168.1.20", "2001:db8::5", true},
         "listening: rtsp://127.0.0.1:8086/"},
        {"--listen IPv6 with a zone", "rtsp", "fe80::1%eth0", {}, "listening: rtsp://[fe80::1%25eth0]:8086/"},
        {"--listen over TLS", "rtsps", "::1", {}, "listening: rtsps://[::1]:8086/"},
        {"loopback only", "rtsp", "", {}, "listening: rtsp://127.0.0.1:8086/"},
        {"loopback of both families",
         "rtsp",
         "",
         {"", "", true},
         "listening: rtsp://127.0.0.1:8086/ and rtsp://[::1]:8086/"},
        {"IPv4 network",
         "rtsp",
         "",
         {"192.168.1.20", "", false},
         "listening: rtsp://192.168.1.20:8086/ (on this machine: rtsp://127.0.0.1:8086/)"},
        {"both families over TLS",
         "rtsps",
         "",
         {"192.168.1.20", "fe80::1%eth0", true},
         "listening: rtsps://192.168.1.20:8086/ and rtsps://[fe80::1%25eth0]:8086/ (on this machine: "
         "rtsps://127.0.0.1:8086/ and rtsps://[::1]:8086/)"},
        {"IPv6 network only",
         "rtsp",
         "",
         {"", "2001:db8::5", false},
         "listening: rtsp://[2001:db8::5]:8086/ (on this machine: rtsp://127.0.0.1:8086/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListeningLine::Text(c.scheme, c.listen, c.found), c.line);
    }
}

}  // namespace
