/*
 * Probes loopback UDP ports two at a time by binding them, keeps the first pair where both binds
 * succeed, and closes the descriptors on destruction.
 */
#include "tests/e2e/UdpPortPair.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

UdpPortPair::UdpPortPair(uint16_t first) {
    for (uint32_t candidate = first; candidate < first + 1000u && rtcp < 0; candidate += 2) {
        rtp = Bind(static_cast<uint16_t>(candidate));
        if (rtp < 0) continue;
        rtcp = Bind(static_cast<uint16_t>(candidate + 1));
        if (rtcp < 0) {
            ::close(rtp);
            // Back to -1, so the destructor does not close the descriptor a second time if this
            // was the last candidate.
            rtp = -1;
            continue;
        }
        port = static_cast<uint16_t>(candidate);
    }
}

UdpPortPair::~UdpPortPair() {
    if (rtp >= 0) ::close(rtp);
    if (rtcp >= 0) ::close(rtcp);
}

int UdpPortPair::Bind(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}
