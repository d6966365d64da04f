// Sends runs of RTP datagrams to one UDP destination in as few system calls
// as the kernel allows. A run of equal-sized datagrams (and one shorter one at
// its end) goes as one sendmsg with UDP generic segmentation offload
// (UDP_SEGMENT): the kernel cuts it into the datagrams, as if each had been
// sent on its own. Where the kernel refuses the offload (an older kernel, a
// device without checksum offload) it says so once in the log and sends one
// datagram per call from then on. Used on one sender thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamServer/rtp/RtpPacketSender.h"

class RtpSegmentSender {
public:
    static constexpr uint32_t kMaxSegments = 64;     // the kernel's UDP_MAX_SEGMENTS
    static constexpr uint32_t kMaxRunBytes = 65000;  // within one UDP datagram before it is cut
    using SendMessage = ssize_t (*)(int socket, const msghdr* message, int flags);

    // sendMessage: the sendmsg to use (tests pass a fake one).
    explicit RtpSegmentSender(SendMessage sendMessage = &::sendmsg) : sendMessage(sendMessage) {}

    // Sends count datagrams, datagram i at packets + i * stride, sizes[i]
    // bytes long. Returns how many went out whole; failures are logged
    // "<failureText>; error: <errno>" within RtpPacketSender's rate bound.
    uint32_t Send(SOCKET socket, const SocketAddress& destination, const uint8_t* packets, uint32_t stride,
                  const uint32_t* sizes, uint32_t count, const char* failureText, const char* function);
    bool Segments() const { return offload; }

    // How many datagrams from sizes[0] one segmented send can carry: equal
    // sizes, then at most one shorter, within kMaxSegments and kMaxRunBytes.
    static uint32_t RunLength(const uint32_t* sizes, uint32_t count);

private:
    // One run in one call; false when the kernel refused the offload itself.
    bool SendRun(SOCKET socket, const SocketAddress& destination, const uint8_t* packets, uint32_t stride,
                 const uint32_t* sizes, uint32_t count, uint32_t* sent, const char* failureText, const char* function);

    SendMessage sendMessage;
    bool offload = true;
    RtpPacketSender single;
};
