// The real RTSP clients of the end-to-end tests, started alike everywhere:
// ffmpeg decoding into a framemd5 file that is summed up, or into nothing,
// and a GStreamer pipeline that decodes both tracks. Used by the test thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ChildProcess.h"

class RealClient {
public:
    static constexpr const char* kUrl = "rtsp://127.0.0.1:8086/";
    // Generous: CI runs the clients on two loaded cores under the sanitizers.
    static constexpr int kTimeoutMs = 60000;

    // What a framemd5 file says about its video (stream 0) and audio (stream 1).
    struct Frames {
        std::string videoSize;  // "1280x720"
        int videoFrames = 0;
        int audioFrames = 0;
        int audioRate = 0;
        int64_t audioSamples = 0;  // the sum of the audio frames' durations
        // Each stream's media type ("video", "audio") and frame count, by index.
        std::vector<std::pair<std::string, int>> streams;
    };
    struct Played {
        ChildProcess::Result run;
        Frames frames;
    };

    // ffmpeg plays `url` for `seconds` with `transport` ("udp", "tcp") into a
    // framemd5 file of its own (so parallel viewers do not share one), which
    // is summed up and removed.
    static Played FfmpegFrames(const std::string& transport, int seconds, const std::string& url = kUrl);
    // The ffmpeg command line that plays kUrl for `seconds` with `options`
    // (e.g. "-rtsp_transport", "udp") and throws the decoded frames away.
    static std::vector<std::string> FfmpegDiscarding(const std::vector<std::string>& options, int seconds);
    // The gst-launch command line that plays `url` over `protocols` and ends
    // (EOS) once both decoders have put out their frame counts.
    static std::vector<std::string> Gstreamer(const std::string& protocols, int videoFrames, int audioFrames,
                                              const std::string& url = kUrl);

    // ffmpeg's error-level lines. In the exact profile both tracks use
    // payload type 96, so ffmpeg prints the profile-level-id line, which is
    // expected there and left out.
    static std::vector<std::string> ErrorLines(const std::string& stderrText, bool exactProfile);
    static Frames Summarize(const std::string& framemd5Path);
};
