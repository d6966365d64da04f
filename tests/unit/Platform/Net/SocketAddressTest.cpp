/*
 * Checks the value type for IPv4 and IPv6 socket addresses: parsing from text, taking over what
 * socket calls filled in, comparing, and printing. An IPv4 address mapped into IPv6 is turned into
 * plain IPv4 on both ways in, so later comparisons and texts see one form of the same host. The
 * cases are tables of text with the expected results, and the interface "lo" serves wherever a
 * zone is needed.
 */
#include "Platform/Net/SocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <string>

namespace {

// ipText is the normalised form, with lower-case hex digits. url is the form for a URL's host
// part, where IPv6 gets brackets and the percent sign before a zone is written as %25.
struct ParseCase {
    const char* text;
    int family;  // AF_UNSPEC: refused
    const char* ipText;
    const char* url;
};

TEST(SocketAddressTest, ParsesNumericAddressesOfBothFamiliesOnly) {
    // Parsing is strict: no name lookup, no shortened "127.1", no hexadecimal parts and no
    // brackets, which belong to the URL form. A zone must name an existing interface.
    const ParseCase cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", AF_INET, "0.0.0.0", "0.0.0.0"},
        {"::1", AF_INET6, "::1", "[::1]"},
        {"2001:DB8::5", AF_INET6, "2001:db8::5", "[2001:db8::5]"},
        {"fe80::1%lo", AF_INET6, "fe80::1%lo", "[fe80::1%25lo]"},
        // A dual-stack socket's IPv4 peer is IPv4.
        {"::ffff:192.168.1.20", AF_INET, "192.168.1.20", "192.168.1.20"},
        {"", AF_UNSPEC, "", ""},
        {"localhost", AF_UNSPEC, "", ""},
        {"127.1", AF_UNSPEC, "", ""},
        {"0x7f.0.0.1", AF_UNSPEC, "", ""},
        {"[::1]", AF_UNSPEC, "", ""},
        {"::1%no-such-interface", AF_UNSPEC, "", ""},
        {"1::2::3", AF_UNSPEC, "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<SocketAddress> parsed = SocketAddress::Parse(c.text, 8086);
        ASSERT_EQ(parsed.has_value(), c.family != AF_UNSPEC);
        if (!parsed) continue;
        EXPECT_EQ(parsed->Family(), c.family);
        EXPECT_EQ(parsed->Port(), 8086);
        EXPECT_EQ(parsed->IpText(), c.ipText);
        EXPECT_EQ(parsed->UrlHost(), c.url);
        // The length has to fit the family, since socket calls take it along with the address. The
        // mapped case must therefore report the size of sockaddr_in.
        EXPECT_EQ(parsed->Length(), c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    }
    EXPECT_EQ(SocketAddress::Parse("fe80::1%lo")->ScopeId(), ::if_nametoindex("lo"));
}

TEST(SocketAddressTest, ComparesHostsByFamilyAddressAndZone) {
    const SocketAddress v4 = *SocketAddress::Parse("10.0.0.5", 5000);
    EXPECT_TRUE(v4.SameHost(*SocketAddress::Parse("10.0.0.5", 6000)));
    EXPECT_FALSE(v4 == *SocketAddress::Parse("10.0.0.5", 6000));
    EXPECT_TRUE(v4 == *SocketAddress::Parse("10.0.0.5", 5000));
    EXPECT_TRUE(v4.SameHost(*SocketAddress::Parse("::ffff:10.0.0.5")));
    EXPECT_FALSE(v4.SameHost(*SocketAddress::Parse("10.0.0.6")));
    EXPECT_FALSE(SocketAddress::Parse("::1")->SameHost(*SocketAddress::Parse("127.0.0.1")));
    EXPECT_FALSE(SocketAddress::Parse("fe80::1%lo")->SameHost(*SocketAddress::Parse("fe80::1")));
    EXPECT_EQ(SocketAddress::Parse("::1", 8086)->Text(), "[::1]:8086");
    EXPECT_EQ(v4.Text(), "10.0.0.5:5000");
}

TEST(SocketAddressTest, TakesWhatTheSocketCallsFilledIn) {
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Filled in as an accept on a dual-stack socket would do it, with the port in network byte
    // order.
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(7000);
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6->sin6_addr), 1);
    const SocketAddress mapped = SocketAddress::From(storage);
    EXPECT_EQ(mapped.Family(), AF_INET);
    EXPECT_EQ(mapped.IpText(), "127.0.0.1");
    EXPECT_EQ(mapped.Port(), 7000);
    // Changes just the family and leaves the other bytes in place. A family other than the two IP
    // ones must give an unset address.
    storage.ss_family = AF_UNIX;
    EXPECT_FALSE(SocketAddress::From(storage).IsSet());
    EXPECT_EQ(SocketAddress().IpText(), "0.0.0.0");
    EXPECT_EQ(SocketAddress().Port(), 0);
}

TEST(SocketAddressTest, TellsAddressesNobodyConnectsTo) {
    const struct {
        const char* text;
        bool multicast;
        bool limitedBroadcast;
        bool linkLocal;
    } cases[] = {
        {"224.0.0.1", true, false, false},
        {"239.255.255.250", true, false, false},
        {"255.255.255.255", false, true, false},
        {"ff02::1", true, false, false},
        {"fe80::1", false, false, true},
        {"192.168.1.10", false, false, false},
        {"::1", false, false, false},
    };
    for (const auto& c : cases) {
        const SocketAddress address = *SocketAddress::Parse(c.text);
        EXPECT_EQ(address.IsMulticast(), c.multicast) << c.text;
        EXPECT_EQ(address.IsLimitedBroadcast(), c.limitedBroadcast) << c.text;
        EXPECT_EQ(address.IsLinkLocalIpv6(), c.linkLocal) << c.text;
    }
}

}  // namespace
