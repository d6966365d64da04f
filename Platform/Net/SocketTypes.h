// The socket handle and IPv4 address forms that travel between the RTSP
// server and the RTP senders. Addresses are sockaddr_in (port and address in
// network byte order).
#pragma once

#include <netinet/in.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
