// The RTSP protocol engine without sockets: reads one received request text,
// builds the answer bytes and says what the request changes. Lives on the
// RTSP server thread (owned by RtspServerRunner); no other thread touches it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "StreamServer/AudioStreamInfo.h"
#include "StreamServer/RtspRequestResult.h"
#include "StreamServer/VideoStreamInfo.h"

class RtspRequestProcessor {
public:
    static constexpr const char* kSessionId = "4c7e9a2b6f1d3e8";

    // What the answers need to know of the session.
    struct SessionFacts {
        std::string clientIp;  // dotted decimal; also the RTP destination
        std::string serverIp;
        std::string serverPort;
        int32_t rtpVideoPort = 0;
        int32_t rtpAudioPort = 0;
        AudioStreamInfo audioInfo{};
        VideoStreamInfo videoInfo{};
    };

    enum class Track { None, Audio, Video };

    struct Outcome {
        std::string request;   // the request text that was examined
        std::string response;  // bytes to send; empty when the request gets no answer
        RtspRequestResult result = Handled;
        // The track a SETUP recorded, with the client's RTP and RTCP (RTP + 1) addresses.
        Track setUpTrack = Track::None;
        sockaddr_in rtpAddress{};
        sockaddr_in rtcpAddress{};
        // Why the request was answered "400 Bad Request"; null otherwise.
        const char* malformedReason = nullptr;
    };

    // Starts a session: new facts, no track set up.
    void BeginSession(const SessionFacts& sessionFacts);
    // received: the bytes of one receive; anything from the first zero byte
    // on, and from the first empty line on, is ignored.
    Outcome Process(std::string_view received);

    bool IsAudioTrackSetUp() const { return audioTrackSetUp; }
    bool IsVideoTrackSetUp() const { return videoTrackSetUp; }

private:
    enum class Method { None, Options, Describe, Setup, Play, Pause, Teardown };

    static Method FindMethod(std::string_view request);
    std::string OptionsAnswer(const std::string& cseq) const;
    std::string DescribeAnswer(const std::string& cseq) const;
    std::string Sdp() const;
    std::string VideoFmtpLine() const;
    // Fills outcome for a SETUP; false when the client port is unusable.
    bool AnswerSetup(std::string_view request, const std::string& cseq, Outcome& outcome);
    std::string PlayAnswer(const std::string& cseq) const;
    static std::string StatusBlock(const std::string& cseq);
    static std::string BadRequest(const std::string* cseq);

    SessionFacts facts;
    bool audioTrackSetUp = false;
    bool videoTrackSetUp = false;
};
