// The addresses the host's "listening:" line names, picked from a list of
// interface addresses as the system gives it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "Host/LocalAddresses.h"

namespace {

// The flags default to an interface that is up and not a loopback, so a row spells out just what
// differs.
LocalAddress V4(const char* text, bool loopback = false, bool up = true) {
    return {text, loopback ? "lo" : "eth0", AF_INET, up, loopback, false};
}
// The second argument is linkLocal here but loopback in V4, so the IPv6 loopback is written
// V6("::1", false, true). Swapping the two would still compile.
LocalAddress V6(const char* text, bool linkLocal = false, bool loopback = false, bool up = true) {
    return {text, loopback ? "lo" : "eth0", AF_INET6, up, loopback, linkLocal};
}

// The first usable address of each family wins, except that a global IPv6 address beats a
// link-local one listed before it. Loopback addresses are not returned as text; ::1 shows up just
// as a flag. A link-local result gains its interface as a zone, so fe80::1 on eth0 becomes
// fe80::1%eth0.
TEST(LocalAddressesTest, PrefersTheFirstAddressesBeyondTheLoopback) {
    const struct {
        const char* name;
        std::vector<LocalAddress> addresses;
        std::string ipv4;
        std::string ipv6;
        // True when the list holds ::1 on an interface that is up; the last row has it on one that
        // is down and expects false.
        bool loopbackIpv6;
    } cases[] = {
        {"none", {}, "", "", false},
        {"loopback only", {V4("127.0.0.1", true), V6("::1", false, true)}, "", "", true},
        {"loopback without IPv6", {V4("127.0.0.1", true)}, "", "", false},
        {"first of each family",
         {V4("127.0.0.1", true), V4("192.168.1.20"), V4("10.0.0.5"), V6("2001:db8::5"), V6("2001:db8::6")},
         "192.168.1.20",
         "2001:db8::5",
         false},
        {"global IPv6 ahead of an earlier link-local one",
         {V6("fe80::1", true), V6("2001:db8::5"), V6("::1", false, true)},
         "",
         "2001:db8::5",
         true},
        {"link-local IPv6 with its zone when there is no global one",
         {V6("fe80::1", true), V6("fe80::2", true)},
         "",
         "fe80::1%eth0",
         false},
        {"interfaces that are down are passed over",
         {V4("192.168.1.20", false, false), V6("2001:db8::5", false, false, false), V4("10.0.0.5"),
          V6("::1", false, true, false)},
         "10.0.0.5",
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalAddresses::Preferred preferred = LocalAddresses::Prefer(c.addresses);
        EXPECT_EQ(preferred.ipv4, c.ipv4);
        EXPECT_EQ(preferred.ipv6, c.ipv6);
        EXPECT_EQ(preferred.loopbackIpv6, c.loopbackIpv6);
    }
}

// The list the machine gives holds its loopback, named as inet_ntop writes it.
TEST(LocalAddressesTest, ReadsTheLoopback) {
    // Other addresses depend on the machine, so the test looks for this one entry and ignores the
    // rest. It needs a machine whose loopback has 127.0.0.1.
    bool loopback = false;
    for (const LocalAddress& address : LocalAddresses::Read()) {
        loopback = loopback || (address.family == AF_INET && address.text == "127.0.0.1" && address.loopback);
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
