/*
 * Lists the machine's interface addresses and picks the ones worth showing to viewers. Read copies
 * what it needs out of the system's list and frees that list before it returns. Prefer works on
 * such a vector alone, and the vector's order decides between equal candidates.
 */
#include "LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::vector<LocalAddress> LocalAddresses::Read() {
    std::vector<LocalAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address, and then ifa_addr is null.
        if (entry->ifa_addr == nullptr) continue;
        LocalAddress address;
        address.family = entry->ifa_addr->sa_family;
        const void* bytes = nullptr;
        if (address.family == AF_INET) {
            bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else if (address.family == AF_INET6) {
            const in6_addr& ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            address.linkLocal = IN6_IS_ADDR_LINKLOCAL(&ipv6);
            bytes = &ipv6;
        } else {
            // Other families, such as link-layer entries, are skipped; Prefer relies on this,
            // treating whatever is not AF_INET as IPv6.
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(address.family, bytes, text, sizeof text) == nullptr) continue;
        address.text = text;
        address.interface = entry->ifa_name != nullptr ? entry->ifa_name : "";
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        found.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return found;
}

LocalAddresses::Preferred LocalAddresses::Prefer(const std::vector<LocalAddress>& addresses) {
    Preferred preferred;
    // Held back until the loop ends, because a better IPv6 address may still follow.
    std::string linkLocal;
    for (const LocalAddress& address : addresses) {
        if (!address.up) continue;
        if (address.family == AF_INET) {
            if (!address.loopback && preferred.ipv4.empty()) preferred.ipv4 = address.text;
            continue;
        }
        preferred.loopbackIpv6 = preferred.loopbackIpv6 || address.loopback;
        if (address.loopback) continue;
        if (!address.linkLocal) {
            if (preferred.ipv6.empty()) preferred.ipv6 = address.text;
        } else if (linkLocal.empty()) {
            // A link-local address is usable only with its interface: fe80::1 on eth0 becomes
            // fe80::1%eth0.
            linkLocal = address.text + "%" + address.interface;
        }
    }
    if (preferred.ipv6.empty()) preferred.ipv6 = linkLocal;
    return preferred;
}
