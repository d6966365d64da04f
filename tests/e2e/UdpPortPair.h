// A viewer's RTP and RTCP sockets on 127.0.0.1 ports p, p + 1: the first
// pair from `first` on (in steps of two, within 1000 ports) that is free.
// port stays 0 and the descriptors -1 when none is. Used by the test thread.
#pragma once

#include <cstdint>

class UdpPortPair {
public:
    explicit UdpPortPair(uint16_t first);
    ~UdpPortPair();
    UdpPortPair(const UdpPortPair&) = delete;
    UdpPortPair& operator=(const UdpPortPair&) = delete;

    int rtp = -1;
    int rtcp = -1;
    uint16_t port = 0;

private:
    static int Bind(uint16_t port);
};
