/*
 * Moves one descriptor between Socket objects, with INVALID_SOCKET marking a slot that owns
 * nothing, so Close and the destructor pass over it.
 */
#include "Platform/Net/Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        Close();
        fd = other.Release();
    }
    return *this;
}

Socket Socket::Create(int type, int protocol) { return Create(AF_INET, type, protocol); }

Socket Socket::Create(int family, int type, int protocol) {
    return Socket(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int Socket::FamilyOf(SOCKET socket) {
    int family = AF_UNSPEC;
    socklen_t length = sizeof family;
    // SO_DOMAIN reports the family the socket was created with, so an unbound socket answers too.
    if (socket == INVALID_SOCKET || ::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) {
        return AF_UNSPEC;
    }
    return family;
}

void Socket::Close() {
    if (fd == INVALID_SOCKET) return;
    // The descriptor is gone after close() even when it reports an error.
    ::close(fd);
    fd = INVALID_SOCKET;
}

SOCKET Socket::Release() {
    const SOCKET released = fd;
    // Emptying the slot stops the destructor from closing what the caller now owns.
    fd = INVALID_SOCKET;
    return released;
}

std::string Socket::AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return "0.0.0.0";
    return text;
}
