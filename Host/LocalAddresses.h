// This machine's interface addresses, and the host's choice among them of
// the ones its "listening:" line names. Read reads the interface list each
// call; Prefer is pure. Any thread.
#pragma once

#include <string>
#include <vector>

struct LocalAddress {
    std::string text;       // as inet_ntop writes it, without a zone
    std::string interface;  // the interface's name
    int family = 0;         // AF_INET or AF_INET6
    bool up = false;
    bool loopback = false;
    bool linkLocal = false;  // an IPv6 fe80::/10 address
};

class LocalAddresses {
public:
    // The IPv4 and IPv6 addresses of every interface, in the system's order;
    // empty when the list cannot be read.
    static std::vector<LocalAddress> Read();

    // Of the interfaces that are up: the first IPv4 and IPv6 addresses that
    // are not the loopback (a global IPv6 one before a link-local one, which
    // carries its "%interface"), and whether the loopback has IPv6.
    struct Preferred {
        std::string ipv4;
        std::string ipv6;
        bool loopbackIpv6 = false;
    };
    static Preferred Prefer(const std::vector<LocalAddress>& addresses);
};
