// One IPv4 or IPv6 socket address (address, port and, for a scoped IPv6
// address, its zone): the value the RTSP server, the RTP senders and RTCP
// pass around. A dual-stack socket's IPv4 peers (::ffff:a.b.c.d) are held as
// IPv4, so they read and compare as the IPv4 addresses they are. Plain value;
// any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

class SocketAddress {
public:
    SocketAddress() = default;
    // Implicit: an IPv4 address is a socket address.
    SocketAddress(const sockaddr_in& address);   // NOLINT(google-explicit-constructor)
    SocketAddress(const sockaddr_in6& address);  // NOLINT(google-explicit-constructor)

    // What accept, recvfrom, recvmsg or getsockname filled in; unset for a
    // family other than IPv4 and IPv6.
    static SocketAddress From(const sockaddr_storage& storage);
    // A numeric address: IPv4 in dotted decimal (exactly four decimal parts)
    // or IPv6 text, "%zone" naming the interface of a scoped one; nothing
    // for anything else (host names included).
    static std::optional<SocketAddress> Parse(const std::string& text, uint16_t port = 0);
    // 0.0.0.0 or ::, on port.
    static SocketAddress Any(int family, uint16_t port);

    // AF_INET, AF_INET6, or AF_UNSPEC when unset.
    int Family() const { return storage.ss_family; }
    bool IsSet() const { return Family() == AF_INET || Family() == AF_INET6; }
    uint16_t Port() const;
    void SetPort(uint16_t port);
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    socklen_t Length() const;

    // Dotted decimal, or IPv6 text with its "%zone"; "0.0.0.0" when unset.
    std::string IpText() const;
    // The host as a URL names it: IPv6 in brackets, the zone's "%" as "%25" (RFC 6874).
    std::string UrlHost() const { return UrlHostOf(IpText()); }
    // The same for an address's text (as IpText writes it).
    static std::string UrlHostOf(const std::string& ipText);
    // "ip:port", "[ipv6]:port".
    std::string Text() const;

    // The address as a socket of a family sends to it: an IPv4 address from
    // an IPv6 socket as ::ffff:a.b.c.d; otherwise unchanged.
    SocketAddress ForFamily(int socketFamily) const;

    // Same family, address and zone; the port is not compared.
    bool SameHost(const SocketAddress& other) const;
    bool operator==(const SocketAddress& other) const { return SameHost(other) && Port() == other.Port(); }

    bool IsMulticast() const;
    // 255.255.255.255.
    bool IsLimitedBroadcast() const;
    // fe80::/10, which needs a zone to be reached.
    bool IsLinkLocalIpv6() const;
    uint32_t ScopeId() const;

private:
    sockaddr_storage storage{};
};
