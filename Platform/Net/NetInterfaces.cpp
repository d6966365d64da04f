/*
 * Walks the system's interface list and compares each IPv4 broadcast address with the given one by
 * host alone, stopping at the first match.
 */
#include "Platform/Net/NetInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

bool NetInterfaces::IsBroadcastAddress(const SocketAddress& address) {
    if (address.Family() != AF_INET) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // The flag comes first: a point-to-point interface keeps its peer's address in the same
        // field.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr) continue;
        if (entry->ifa_broadaddr->sa_family != AF_INET) continue;
        found = SocketAddress(*reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)).SameHost(address);
    }
    ::freeifaddrs(list);
    return found;
}
