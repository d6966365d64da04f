// The host's "listening:" line, where viewers connect: with --listen its one
// URL; otherwise the machine's network addresses (IPv4 and IPv6 where it has
// both) and, in parentheses, the loopback ones. Pure.
#pragma once

#include <string>

#include "LocalAddresses.h"

class ListeningLine {
public:
    // scheme: "rtsp" or "rtsps"; found is read only without a listen address.
    static std::string Text(const std::string& scheme, const std::string& listenAddress,
                            const LocalAddresses::Preferred& found);
    // The URL of an address on port 8086: IPv6 in brackets, its zone's "%" written "%25".
    static std::string UrlOf(const std::string& scheme, const std::string& address);
};
