// Scripted RTSP/1.0 client for tests: one TCP connection to 127.0.0.1, one
// request at a time, each answer read whole (headers and Content-Length
// body). Used by one thread.
#pragma once

#include <cstdint>
#include <string>

struct RtspAnswer {
    int status = 0;    // 0 when no complete answer came
    std::string text;  // headers and body as received
    // The value of header `name` (case-insensitive), empty when absent.
    std::string Header(const std::string& name) const;
    std::string Body() const;
};

class RtspTestClient {
public:
    RtspTestClient() = default;
    ~RtspTestClient();
    RtspTestClient(const RtspTestClient&) = delete;
    RtspTestClient& operator=(const RtspTestClient&) = delete;

    // Retries until the server accepts or timeoutMs passes.
    bool Connect(uint16_t port, int timeoutMs);
    bool IsConnected() const { return fd >= 0; }

    RtspAnswer Options();
    RtspAnswer Describe();
    // Asks for RTP on rtpPort (RTCP on rtpPort + 1) for trackID=track.
    RtspAnswer Setup(int track, uint16_t rtpPort);
    RtspAnswer Play();
    RtspAnswer Pause();
    RtspAnswer Teardown();
    // Any request; headers: whole lines, each ending in CRLF.
    RtspAnswer Request(const std::string& method, const std::string& url, const std::string& headers) {
        return Ask(method, url, headers);
    }

    // Closes the connection normally, or with a reset as a crashed client would.
    void Close();
    void Drop();

    // The sprop-parameter-sets value of a DESCRIBE answer's SDP.
    static std::string SpropParameterSets(const std::string& sdp);
    // The ssrc= value of a SETUP answer's Transport header, 0 when absent.
    static uint32_t TransportSsrc(const RtspAnswer& answer);

private:
    RtspAnswer Ask(const std::string& method, const std::string& url, const std::string& headers);
    bool ReadAnswer(std::string* text);

    int fd = -1;
    int cseq = 0;
    std::string session;
};
