// A scripted viewer for the end-to-end tests: the RTSP handshake up to PLAY
// on a fresh connection, with its own H.264 and AAC RTP receivers on
// 127.0.0.1. The H.264 receiver collects on its own thread; the AAC
// receiver only while the test thread calls ReceiveAudioFor.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/RtpAacReceiver.h"
#include "tests/support/RtpH264Receiver.h"
#include "tests/support/RtspTestClient.h"

class E2eClient {
public:
    // Connects and runs OPTIONS, DESCRIBE, SETUP audio (track 0), SETUP video
    // (track 1) and PLAY; an empty result means success, otherwise what failed.
    std::string StartStreaming() {
        if (!video.Address().sin_port || !audio.IsOpen()) return "no RTP receiver";
        if (!ConnectAndAskOptions()) return "no OPTIONS answer on port 8086";
        const RtspAnswer described = rtsp.Describe();
        if (described.status != 200) return "DESCRIBE refused";
        spropParameterSets = RtspTestClient::SpropParameterSets(described.Body());
        const size_t config = described.Body().find("config=");
        if (config != std::string::npos)
            audioConfig = static_cast<uint16_t>(std::strtoul(described.Body().c_str() + config + 7, nullptr, 16));
        const RtspAnswer audioSetup = rtsp.Setup(0, ntohs(audio.Address().sin_port));
        const RtspAnswer videoSetup = rtsp.Setup(1, ntohs(video.Address().sin_port));
        if (audioSetup.status != 200 || videoSetup.status != 200) return "SETUP refused";
        audioSsrc = RtspTestClient::TransportSsrc(audioSetup);
        videoSsrc = RtspTestClient::TransportSsrc(videoSetup);
        if (rtsp.Play().status != 200) return "PLAY refused";
        return "";
    }

    // Collects audio while waiting up to timeoutMs for `frames` decoded video frames.
    bool WaitForVideoFrames(int frames, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            if (video.GetStats().decodedFrames >= frames) return true;
            audio.ReceiveFor(100);
        }
        return video.GetStats().decodedFrames >= frames;
    }
    void ReceiveAudioFor(int durationMs) { audio.ReceiveFor(durationMs); }
    // The AudioSpecificConfig the SDP announced (config=, hexadecimal).
    uint16_t AudioConfig() const { return audioConfig; }

private:
    // The status says Listening on TEARDOWN, a moment before the ended
    // session closes its listening socket, so a viewer that reconnects at
    // once may be reset; like a real one it tries again.
    bool ConnectAndAskOptions() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (rtsp.Connect(8086, 20000) && rtsp.Options().status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    uint16_t audioConfig = 0;

public:
    RtspTestClient rtsp;
    RtpH264Receiver video;
    RtpAacReceiver audio;
    std::string spropParameterSets;
    uint32_t audioSsrc = 0;  // from the SETUP answers
    uint32_t videoSsrc = 0;
};
