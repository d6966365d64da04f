// Owns one socket descriptor and closes it exactly once. Used by one thread
// at a time; the owner hands the raw descriptor to others only while it
// keeps the Socket alive.
#pragma once

#include <netinet/in.h>

#include <string>

#include "Platform/Net/SocketTypes.h"

class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET descriptor) : fd(descriptor) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : fd(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;

    // An IPv4 socket of the given type (close-on-exec); invalid on failure,
    // with errno telling why.
    static Socket Create(int type, int protocol);
    // The same in a family (AF_INET, AF_INET6).
    static Socket Create(int family, int type, int protocol);

    SOCKET Get() const { return fd; }
    bool IsValid() const { return fd != INVALID_SOCKET; }
    // Closes the descriptor if there is one; the slot becomes invalid.
    void Close();
    // Gives up ownership without closing.
    SOCKET Release();

    // The family of a socket (AF_INET, AF_INET6); AF_UNSPEC when it cannot be read.
    static int FamilyOf(SOCKET socket);

    // Dotted-decimal text of an IPv4 address ("0.0.0.0" for none).
    static std::string AddressText(const sockaddr_in& address);

private:
    SOCKET fd = INVALID_SOCKET;
};
