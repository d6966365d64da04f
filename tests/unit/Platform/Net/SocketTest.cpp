/*
 * Checks that a Socket owns its descriptor: it closes it once on destruction or Close, passes it
 * on when moved, and gives it up on Release. The tests keep the raw number and ask the kernel
 * whether it is still open.
 */
#include "Platform/Net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace {

// F_GETFD fails on a closed descriptor. The number can be reused, so nothing may open a descriptor
// between the close and this check.
bool IsOpen(SOCKET fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SocketTest, ClosesOnDestructionAndClose) {
    SOCKET fd = INVALID_SOCKET;
    {
        Socket socket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_TRUE(socket.IsValid());
        fd = socket.Get();
        EXPECT_TRUE(IsOpen(fd));
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_FALSE(IsOpen(fd));

    Socket socket = Socket::Create(SOCK_STREAM, 0);
    fd = socket.Get();
    socket.Close();
    EXPECT_FALSE(socket.IsValid());
    EXPECT_FALSE(IsOpen(fd));
    socket.Close();  // a second close is a no-op
}

TEST(SocketTest, MoveTransfersOwnership) {
    Socket first = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET fd = first.Get();
    Socket second = std::move(first);
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.Get(), fd);

    Socket third = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET replaced = third.Get();
    // Assigning over a live socket must close its old descriptor, or it would leak.
    third = std::move(second);
    EXPECT_EQ(third.Get(), fd);
    EXPECT_FALSE(IsOpen(replaced));
    EXPECT_TRUE(IsOpen(fd));
}

TEST(SocketTest, ReleaseKeepsDescriptorOpen) {
    Socket socket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET fd = socket.Release();
    EXPECT_FALSE(socket.IsValid());
    EXPECT_TRUE(IsOpen(fd));
    // Takes the released descriptor back so that it is closed when the test ends.
    Socket adopt(fd);
}

TEST(SocketTest, AddressText) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    EXPECT_EQ(Socket::AddressText(address), "0.0.0.0");
    inet_pton(AF_INET, "10.1.2.3", &address.sin_addr);
    EXPECT_EQ(Socket::AddressText(address), "10.1.2.3");
}

}  // namespace
