/*
 * Builds the argument lists for ffmpeg and gst-launch and turns what the clients leave behind, a
 * framemd5 file or stderr text, into values a test can compare. A counted ffmpeg run picks an
 * unused path, runs the client to its end, sums up the file and then deletes it. The other command
 * lines are only returned, and the caller runs them. The sole shared state is the counter behind
 * the file names, which is atomic because viewers may start on several threads.
 */
#include "tests/e2e/RealClient.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};

// Named per process and call: test runs of other checkouts on the machine
// share the folder, and viewers of one test may run side by side.
std::string FramesPath() {
    static std::atomic<int> calls{0};
    const std::string name =
        "nuv-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(calls.fetch_add(1)) + ".framemd5";
    return (std::filesystem::temp_directory_path() / name).string();
}

// The fourth field of a framemd5 line: stream, dts, pts, duration, size, hash.
int64_t Duration(const std::string& line) {
    // The loop overwrites the field until the fourth is left: "1, 2048, 2048, 1024, 8192, ..."
    // gives 1024, as atoll skips the leading blank.
    std::stringstream fields(line);
    std::string field;
    for (int i = 0; i < 4 && std::getline(fields, field, ','); ++i) {
    }
    return std::atoll(field.c_str());
}

}  // namespace

RealClient::Played RealClient::FfmpegFrames(const std::string& transport, int seconds, const std::string& url) {
    const std::string output = FramesPath();
    std::vector<std::string> argv = kFfmpeg;
    // ffmpeg applies options to the next file named, so the transport must precede -i, while -t
    // and -f after it govern the output.
    argv.insert(argv.end(), {"-y", "-rtsp_transport", transport, "-i", url, "-t", std::to_string(seconds), "-f",
                             "framemd5", output});
    Played played;
    played.run = ChildProcess::Run(argv, kTimeoutMs);
    // Must come before the removal. If ffmpeg wrote no file, the counts stay zero and remove
    // merely returns false.
    played.frames = Summarize(output);
    std::filesystem::remove(output);
    return played;
}

std::vector<std::string> RealClient::FfmpegDiscarding(const std::vector<std::string>& options, int seconds) {
    std::vector<std::string> argv = kFfmpeg;
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-i", kUrl, "-t", std::to_string(seconds), "-f", "null", "-"});
    return argv;
}

std::vector<std::string> RealClient::Gstreamer(const std::string& protocols, int videoFrames, int audioFrames,
                                               const std::string& url) {
    // Each "src." starts another branch from the one rtspsrc. gst-launch ends only when both sinks
    // have seen EOS, so a track that stays silent keeps it running until the caller's timeout.
    return {"gst-launch-1.0",
            "-q",
            "rtspsrc",
            "location=" + url,
            "protocols=" + protocols,
            "name=src",
            "src.",
            "!",
            "rtph264depay",
            "!",
            "avdec_h264",
            "!",
            "identity",
            "eos-after=" + std::to_string(videoFrames),
            "!",
            "fakesink",
            "src.",
            "!",
            "rtpmp4gdepay",
            "!",
            "avdec_aac",
            "!",
            "identity",
            "eos-after=" + std::to_string(audioFrames),
            "!",
            "fakesink"};
}

std::vector<std::string> RealClient::ErrorLines(const std::string& stderrText, bool exactProfile) {
    std::vector<std::string> lines;
    std::stringstream text(stderrText);
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty()) continue;
        if (exactProfile && line.find("profile-level-id field value is not a valid number") != std::string::npos)
            continue;
        lines.push_back(line);
    }
    return lines;
}

RealClient::Frames RealClient::Summarize(const std::string& framemd5Path) {
    Frames frames;
    std::ifstream in(framemd5Path);
    for (std::string line; std::getline(in, line);) {
        // 15 and 16 are the lengths of the prefixes matched here and on the next line.
        if (line.rfind("#dimensions 0: ", 0) == 0) frames.videoSize = line.substr(15);
        if (line.rfind("#sample_rate 1: ", 0) == 0) frames.audioRate = std::atoi(line.c_str() + 16);
        if (line.rfind("#media_type ", 0) == 0 && line.find(": ") != std::string::npos) {
            // The position in the list serves as the stream number, which relies on these header
            // lines coming in index order.
            frames.streams.emplace_back(line.substr(line.find(": ") + 2), 0);
        } else if (!line.empty() && line[0] != '#') {
            // atoi stops at the comma, so "1, 2048, ..." counts for stream 1; an index without a
            // media type line is ignored.
            const size_t index = static_cast<size_t>(std::atoi(line.c_str()));
            if (index < frames.streams.size()) ++frames.streams[index].second;
        }
        if (line.rfind("0,", 0) == 0) ++frames.videoFrames;
        // The comma keeps a stream 10 from counting as stream 1.
        if (line.rfind("1,", 0) == 0) {
            ++frames.audioFrames;
            frames.audioSamples += Duration(line);
        }
    }
    return frames;
}
