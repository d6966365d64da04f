/*
 * Bytes from the socket gather in pending, and Parse cuts them into whole units: frames go to the
 * sink, RTSP answers into the list that Answer searches. Parsing runs just inside Read, on the
 * caller's thread, so neither place gets anything between Read calls. Connect must succeed before
 * Send or Read.
 */
#include "tests/e2e/InterleavedViewer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

InterleavedViewer::InterleavedViewer(FrameSink sink, int receiveBuffer)
    : sink(std::move(sink)), receiveBuffer(receiveBuffer) {}

InterleavedViewer::~InterleavedViewer() {
    if (fd >= 0) ::close(fd);
}

bool InterleavedViewer::Connect() {
    using namespace std::chrono_literals;
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because TCP fixes its window scale in the handshake.
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(8086);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) return true;
        ::close(fd);
        fd = -1;
    }
    return false;
}

void InterleavedViewer::Send(const std::string& request) { ::send(fd, request.data(), request.size(), MSG_NOSIGNAL); }

void InterleavedViewer::Read(Clock::time_point until, const std::function<bool()>& done) {
    char chunk[65536];
    while (Clock::now() < until && !done()) {
        pollfd in{fd, POLLIN, 0};
        // Waits at most 20 ms, so the deadline and done() are checked again even on a silent
        // connection.
        if (::poll(&in, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<size_t>(n));
        Parse();
    }
}

std::optional<std::string> InterleavedViewer::Answer(int cseq) const {
    // The closing line break keeps CSeq 1 from matching CSeq 10.
    const std::string marker = "\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    for (const std::string& answer : answers) {
        if (answer.find(marker) != std::string::npos) return answer;
    }
    return std::nullopt;
}

std::string InterleavedViewer::Request(const std::string& method, const std::string& url, int cseq,
                                       const std::string& headers) {
    // Each line in headers must bring its own CRLF; the last one here makes the blank line that
    // ends the request.
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers + "\r\n";
}

void InterleavedViewer::Parse() {
    while (!pending.empty()) {
        if (pending[0] == '$') {
            if (pending.size() < 4) return;
            // Big-endian and without the 4 header bytes: 0x05 0xDC gives 1500, so 1504 bytes are
            // erased.
            const size_t length = static_cast<uint8_t>(pending[2]) << 8 | static_cast<uint8_t>(pending[3]);
            if (pending.size() < 4 + length) return;
            // The pointer leads into pending and is valid only during this call.
            sink(static_cast<uint8_t>(pending[1]), reinterpret_cast<const uint8_t*>(pending.data() + 4), length);
            pending.erase(0, 4 + length);
            continue;
        }
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) return;
        answers.push_back(pending.substr(0, end + 4));
        pending.erase(0, end + 4);
    }
}
