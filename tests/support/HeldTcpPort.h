// Test helper: a TCP port held by a listening socket on every IPv4 address,
// as another server would hold it, for as long as the object lives. A
// program that holds the port for a moment is waited out. Reusing the
// address only gets past the connections of earlier tests in TIME_WAIT: a
// listening socket keeps the port from every other bind.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

class HeldTcpPort {
public:
    explicit HeldTcpPort(uint16_t port, std::chrono::milliseconds patience = std::chrono::seconds(10))
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd < 0) {
            why = std::strerror(errno);
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
            if (held) return;
            why = std::strerror(errno);
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~HeldTcpPort() { Release(); }
    HeldTcpPort(const HeldTcpPort&) = delete;
    HeldTcpPort& operator=(const HeldTcpPort&) = delete;

    bool Held() const { return held; }
    // Why the port could not be held.
    const std::string& Why() const { return why; }
    // Lets the port go before the object ends.
    void Release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd;
    bool held = false;
    std::string why;
};
