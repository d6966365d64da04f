// The socket handle that travels between the RTSP server and the RTP
// senders; their addresses are SocketAddress values (IPv4 or IPv6).
#pragma once

#include <netinet/in.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
