/*
 * Sends RTSP requests over one blocking TCP socket and reads each answer back before returning it.
 * The request methods all go through Ask, which numbers the request, adds the session id once
 * Setup has stored one, and lets ReadAnswer collect bytes until the headers and the announced body
 * are in. Connect has to succeed first: while fd is negative, Ask returns an empty answer with
 * status 0.
 */
#include "tests/support/RtspTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr const char* kUrl = "rtsp://127.0.0.1:8086/";
constexpr int kAnswerTimeoutSeconds = 10;

// Length of the body announced in the headers (the server spells it both ways).
size_t ContentLength(const std::string& headers) {
    // Borrows the case-insensitive lookup of Header. The text passed in has no blank line at its
    // end, so Header finds no end mark and searches all of it.
    RtspAnswer probe;
    probe.text = headers;
    const std::string value = probe.Header("Content-Length");
    return value.empty() ? 0 : std::strtoul(value.c_str(), nullptr, 10);
}

}  // namespace

std::string RtspAnswer::Header(const std::string& name) const {
    const size_t end = text.find("\r\n\r\n");
    // Starting at the first line break skips the status line.
    size_t line = text.find("\r\n");
    while (line != std::string::npos && line < end) {
        const size_t start = line + 2;
        // The colon right after the name keeps a longer header name with the same beginning from
        // matching.
        if (text.size() > start + name.size() && text[start + name.size()] == ':' &&
            strncasecmp(text.c_str() + start, name.c_str(), name.size()) == 0) {
            size_t value = start + name.size() + 1;
            while (value < text.size() && text[value] == ' ') ++value;
            return text.substr(value, text.find("\r\n", value) - value);
        }
        line = text.find("\r\n", start);
    }
    return "";
}

std::string RtspAnswer::Body() const {
    const size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? "" : text.substr(end + 4);
}

RtspTestClient::~RtspTestClient() { Close(); }

bool RtspTestClient::Connect(uint16_t port, int timeoutMs) {
    Close();
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each attempt takes a new socket, because one whose connect failed can't be relied on for
        // another try.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) break;
        Close();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Limits each recv, not the whole answer: ReadAnswer gives up after 10 seconds without a byte,
    // but an answer that keeps trickling in may take longer.
    const timeval timeout{kAnswerTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A new connection counts from CSeq 1 again and must not send the session id of the previous
    // one.
    cseq = 0;
    session.clear();
    return true;
}

RtspAnswer RtspTestClient::Options() { return Ask("OPTIONS", kUrl, ""); }

RtspAnswer RtspTestClient::Describe() { return Ask("DESCRIBE", kUrl, "Accept: application/sdp\r\n"); }

RtspAnswer RtspTestClient::Setup(int track, uint16_t rtpPort) {
    RtspAnswer answer = Ask("SETUP", std::string(kUrl) + "trackID=" + std::to_string(track),
                            "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(rtpPort) + "-" +
                                std::to_string(rtpPort + 1) + "\r\n");
    const std::string id = answer.Header("Session");
    // "abc;timeout=60" is stored as "abc"; without a semicolon the whole value is kept.
    if (!id.empty()) session = id.substr(0, id.find(';'));
    return answer;
}

RtspAnswer RtspTestClient::Play() { return Ask("PLAY", kUrl, "Range: npt=0.000-\r\n"); }

RtspAnswer RtspTestClient::Pause() { return Ask("PAUSE", kUrl, ""); }

RtspAnswer RtspTestClient::Teardown() { return Ask("TEARDOWN", kUrl, ""); }

void RtspTestClient::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void RtspTestClient::Drop() {
    if (fd < 0) return;
    // Linger switched on with zero seconds makes close discard unsent data and send a reset, so it
    // has to be set before Close.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

RtspAnswer RtspTestClient::Ask(const std::string& method, const std::string& url, const std::string& headers) {
    RtspAnswer answer;
    if (fd < 0) return answer;
    std::string request = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + headers;
    if (!session.empty()) request += "Session: " + session + "\r\n";
    request += "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; otherwise SIGPIPE
    // would end the test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return answer;
    if (!ReadAnswer(&answer.text)) return answer;
    // The prefix is 9 characters long, so "RTSP/1.0 200 OK" gives 200.
    if (answer.text.rfind("RTSP/1.0 ", 0) == 0) answer.status = std::atoi(answer.text.c_str() + 9);
    return answer;
}

bool RtspTestClient::ReadAnswer(std::string* text) {
    char buffer[4096];
    for (;;) {
        const size_t end = text->find("\r\n\r\n");
        // With the blank line found at 100 and a Content-Length of 50, the answer is whole at 154
        // bytes. The end + 2 keeps the line break of the last header.
        if (end != std::string::npos && text->size() >= end + 4 + ContentLength(text->substr(0, end + 2))) return true;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        text->append(buffer, static_cast<size_t>(n));
    }
}

std::string RtspTestClient::SpropParameterSets(const std::string& sdp) {
    const std::string key = "sprop-parameter-sets=";
    const size_t at = sdp.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return sdp.substr(start, sdp.find_first_of(";\r\n", start) - start);
}

uint32_t RtspTestClient::TransportSsrc(const RtspAnswer& answer) {
    const std::string transport = answer.Header("Transport");
    const size_t at = transport.find("ssrc=");
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::strtoul(transport.c_str() + at + 5, nullptr, 10));
}
