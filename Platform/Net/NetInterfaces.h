// What this machine's network interfaces say about an address. Reads the
// interface list each call; any thread.
#pragma once

#include "Platform/Net/SocketAddress.h"

class NetInterfaces {
public:
    // An IPv4 address that some interface broadcasts to (its subnet's
    // broadcast address); false when the list cannot be read.
    static bool IsBroadcastAddress(const SocketAddress& address);
};
