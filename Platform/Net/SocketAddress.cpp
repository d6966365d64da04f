/*
 * Keeps an address in one sockaddr_storage whose ss_family decides how the other methods read it.
 * Addresses from the system or from text pass through the two constructors, which turn IPv4-mapped
 * IPv6 into plain IPv4; ForFamily makes the opposite change just before sending. Ports and IPv4
 * addresses stay in network byte order inside and are converted where they enter or leave as
 * numbers.
 */
#include "Platform/Net/SocketAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <cstring>
#include <memory>

namespace {

const sockaddr_in& V4(const sockaddr_storage& storage) { return reinterpret_cast<const sockaddr_in&>(storage); }
const sockaddr_in6& V6(const sockaddr_storage& storage) { return reinterpret_cast<const sockaddr_in6&>(storage); }

}  // namespace

SocketAddress::SocketAddress(const sockaddr_in& address) {
    std::memcpy(&storage, &address, sizeof address);
    // Set here because the caller may have left sin_family at zero; the other methods trust this
    // field alone.
    storage.ss_family = AF_INET;
}

SocketAddress::SocketAddress(const sockaddr_in6& address) {
    // ::ffff:a.b.c.d is an IPv4 peer of a dual-stack socket.
    if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = address.sin6_port;
        // The last four of the sixteen bytes are the IPv4 address. They and the port are already
        // in network order, so both are copied unconverted.
        std::memcpy(&v4.sin_addr, address.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
        *this = SocketAddress(v4);
        return;
    }
    std::memcpy(&storage, &address, sizeof address);
    storage.ss_family = AF_INET6;
}

SocketAddress SocketAddress::From(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) return SocketAddress(V4(from));
    if (from.ss_family == AF_INET6) return SocketAddress(V6(from));
    return {};
}

std::optional<SocketAddress> SocketAddress::Parse(const std::string& text, uint16_t port) {
    sockaddr_in v4{};
    // inet_pton takes exactly four decimal parts: no "127.1", no octal, no host names.
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return SocketAddress(v4);
    }
    // Every IPv6 text has a colon, so "127.1" or a host name ends here.
    if (text.find(':') == std::string::npos) return std::nullopt;
    // getaddrinfo reads the zone ("%eth0", or its index); numeric only, no look-up.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    // Frees the result list on every return below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    if (found->ai_family != AF_INET6 || found->ai_addrlen < sizeof(sockaddr_in6)) return std::nullopt;
    sockaddr_in6 v6{};
    std::memcpy(&v6, found->ai_addr, sizeof v6);
    v6.sin6_port = htons(port);
    return SocketAddress(v6);
}

// Any family other than AF_INET6, AF_UNSPEC included, gives the IPv4 wildcard.
SocketAddress SocketAddress::Any(int family, uint16_t port) {
    if (family == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(port);
        return SocketAddress(v6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    return SocketAddress(v4);
}

uint16_t SocketAddress::Port() const {
    if (Family() == AF_INET) return ntohs(V4(storage).sin_port);
    if (Family() == AF_INET6) return ntohs(V6(storage).sin6_port);
    return 0;
}

// An unset address has no port field, so the call leaves it unchanged.
void SocketAddress::SetPort(uint16_t port) {
    if (Family() == AF_INET) reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(port);
    if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(port);
}

// The exact size for the family, to go with Get in socket calls, rather than that of the larger
// storage.
socklen_t SocketAddress::Length() const {
    if (Family() == AF_INET) return sizeof(sockaddr_in);
    if (Family() == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

uint32_t SocketAddress::ScopeId() const { return Family() == AF_INET6 ? V6(storage).sin6_scope_id : 0; }

std::string SocketAddress::IpText() const {
    if (Family() == AF_INET6) {
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET6, &V6(storage).sin6_addr, text, sizeof text) == nullptr) return "::";
        std::string ip = text;
        // Scope 0 means no zone. When the index no longer names an interface, its number is
        // written instead, which Parse also accepts.
        if (const uint32_t scope = ScopeId()) {
            char name[IF_NAMESIZE] = {};
            ip += "%" + std::string(::if_indextoname(scope, name) != nullptr ? name : std::to_string(scope));
        }
        return ip;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (Family() != AF_INET || ::inet_ntop(AF_INET, &V4(storage).sin_addr, text, sizeof text) == nullptr) {
        return "0.0.0.0";
    }
    return text;
}

std::string SocketAddress::UrlHostOf(const std::string& ipText) {
    if (ipText.find(':') == std::string::npos) return ipText;
    std::string ip = ipText;
    // Inserting "25" after the percent sign turns "fe80::1%eth0" into "[fe80::1%25eth0]". Text
    // without a colon is IPv4 and was returned as it came.
    if (const size_t zone = ip.find('%'); zone != std::string::npos) ip.insert(zone + 1, "25");
    return "[" + ip + "]";
}

std::string SocketAddress::Text() const { return UrlHost() + ":" + std::to_string(Port()); }

SocketAddress SocketAddress::ForFamily(int socketFamily) const {
    if (socketFamily != AF_INET6 || Family() != AF_INET) return *this;
    SocketAddress mapped;
    auto& v6 = reinterpret_cast<sockaddr_in6&>(mapped.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = V4(storage).sin_port;
    v6.sin6_addr.s6_addr[10] = 0xFF;
    v6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &V4(storage).sin_addr, sizeof(in_addr));
    return mapped;
}

bool SocketAddress::SameHost(const SocketAddress& other) const {
    if (Family() != other.Family()) return false;
    if (Family() == AF_INET) return V4(storage).sin_addr.s_addr == V4(other.storage).sin_addr.s_addr;
    if (Family() == AF_INET6) {
        // The zone counts because the same link-local address may belong to different machines on
        // two interfaces.
        return std::memcmp(&V6(storage).sin6_addr, &V6(other.storage).sin6_addr, sizeof(in6_addr)) == 0 &&
               ScopeId() == other.ScopeId();
    }
    // Two unset addresses are equal.
    return true;
}

bool SocketAddress::IsMulticast() const {
    if (Family() == AF_INET) return IN_MULTICAST(ntohl(V4(storage).sin_addr.s_addr));
    return Family() == AF_INET6 && IN6_IS_ADDR_MULTICAST(&V6(storage).sin6_addr);
}

bool SocketAddress::IsLimitedBroadcast() const {
    return Family() == AF_INET && V4(storage).sin_addr.s_addr == htonl(INADDR_BROADCAST);
}

bool SocketAddress::IsLinkLocalIpv6() const {
    return Family() == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&V6(storage).sin6_addr);
}
