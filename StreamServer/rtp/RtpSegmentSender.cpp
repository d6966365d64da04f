/*
 * Send walks the packets run by run: RunLength finds how many fit one segmented send, and SendRun
 * hands them to the kernel in one call. A run of one goes through the plain sender, and so does a
 * run whose offload was refused. The refusal clears offload, so later packets, in this call and in
 * later ones, go singly. Both paths share the plain sender's log limit.
 */
#include "StreamServer/rtp/RtpSegmentSender.h"

#include <netinet/udp.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

// Errors that say the offload itself is not to be had, not that this send failed.
bool RefusesOffload(int error) {
    // Other errors, such as ECONNREFUSED, concern this send alone and leave the offload on.
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

}  // namespace

uint32_t RtpSegmentSender::RunLength(const uint32_t* sizes, uint32_t count) {
    if (count == 0) return 0;
    const uint32_t segment = sizes[0];
    uint32_t length = 1;
    uint32_t bytes = segment;
    // Sizes 1200, 1200, 800, 1200 give 3: the shorter third ends the run and the fourth starts
    // another. A first size of 0 gives a run of one.
    while (segment > 0 && length < count && length < kMaxSegments) {
        const uint32_t next = sizes[length];
        // A larger datagram cannot join, since the kernel cuts at the first one's size.
        if (next > segment || next == 0 || bytes + next > kMaxRunBytes) break;
        bytes += next;
        ++length;
        if (next < segment) break;  // a shorter one ends the run
    }
    return length;
}

uint32_t RtpSegmentSender::Send(SOCKET socket, const SocketAddress& destination, const uint8_t* packets,
                                uint32_t stride, const uint32_t* sizes, uint32_t count, const char* failureText,
                                const char* function) {
    uint32_t sent = 0;
    uint32_t index = 0;
    while (index < count) {
        // offload is read again for each run, as SendRun may have cleared it on the one before.
        const uint32_t run = offload ? RunLength(sizes + index, count - index) : 1;
        // Widened before multiplying, so the offset cannot overflow 32 bits.
        const uint8_t* first = packets + static_cast<size_t>(index) * stride;
        if (run > 1 && SendRun(socket, destination, first, stride, sizes + index, run, &sent, failureText, function)) {
            index += run;
            continue;
        }
        const uint32_t alone = run > 1 ? run : 1;  // the offload was refused: the same run one by one
        for (uint32_t i = 0; i < alone; ++i) {
            if (single.Send(socket, destination, first + static_cast<size_t>(i) * stride, sizes[index + i], failureText,
                            function))
                ++sent;
        }
        index += alone;
    }
    return sent;
}

bool RtpSegmentSender::SendRun(SOCKET socket, const SocketAddress& destination, const uint8_t* packets, uint32_t stride,
                               const uint32_t* sizes, uint32_t count, uint32_t* sent, const char* failureText,
                               const char* function) {
    std::array<iovec, kMaxSegments> parts{};
    size_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The cast is only for iovec's type; sendmsg reads these bytes and does not write them.
        parts[i].iov_base = const_cast<uint8_t*>(packets + static_cast<size_t>(i) * stride);
        parts[i].iov_len = sizes[i];
        bytes += sizes[i];
    }
    // Aligned because it is accessed as a cmsghdr; CMSG_SPACE includes the padding that CMSG_LEN
    // below leaves out.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(destination.Get());
    message.msg_namelen = destination.Length();
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // Fits 16 bits, as a run of several datagrams holds at most kMaxRunBytes in total.
    const auto segment = static_cast<uint16_t>(sizes[0]);
    std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
    const ssize_t result = sendMessage(socket, &message, MSG_NOSIGNAL);
    if (result == static_cast<ssize_t>(bytes)) {
        *sent += count;
        return true;
    }
    const int error = result < 0 ? errno : 0;  // 0: sent only in part
    if (result < 0 && RefusesOffload(error)) {
        // Cleared before returning false, so Send resends just this run singly and does not try
        // the offload again.
        offload = false;
        NUV_LOG_INFO(
            stringf("The kernel refuses UDP segmentation offload (error %d); sending one datagram per call", error),
            function);
        return false;
    }
    single.LogFailure(error, failureText, function);
    // True tells Send that the run is dealt with, not that it went out; *sent stays as it was.
    return true;  // failed as a whole; not sent again
}
