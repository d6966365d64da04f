// C++ interface of nuvstream for host programs: open the server with a status
// callback, close it, read the connected client's address. Every instance
// shares the one server of the process. Call from the host's threads; the
// callback runs on the library's threads under the rules of "Threads and
// callbacks" in nuv_stream_server.h (which thread, order, what it may call).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nuv_stream_server.h"

namespace WrapperCLI {

// (oldState, newState, errorCode): status numbers Opening 0 ... Closed 5 and a
// result code (100000 success).
using EventHandler = std::function<void(int32_t oldState, int32_t newState, int32_t errorCode)>;
// (kind, address, detail): a NUV_NOTICE_* kind, the peer's IP and printable client text or "".
using NoticeHandler = std::function<void(int32_t kind, const std::string& address, const std::string& detail)>;

class NUV_API StreamServer {
public:
    StreamServer();
    // Disposes unless Dispose was called.
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Registers StatusChanged when it is set (an empty one keeps the handler of
    // an earlier Open), then opens. 100000, or 104500 already open, 104502 no media.
    int32_t Open(bool streamVideo, bool streamAudio);
    // How RTSP answers are written from the next Open on: 0 exact (default), 1
    // standard. 100000, or 104500 while open (nothing changes), 104502 for
    // another value.
    int32_t SetRtspProfile(int32_t profile);
    // 100000 once closed, 104501 when it was not open.
    int32_t Close();
    // Empty unless a client is connected, streaming or paused.
    std::string GetConnectedDeviceIp();
    // Settings for the next Open (see nuv_stream_server.h): 100000, 104500
    // while open (nothing changes). An empty user turns authentication off.
    int32_t SetCredentials(const std::string& user, const std::string& password);
    // An empty address: every interface; not IPv4 dotted decimal: 104502.
    int32_t SetListenAddress(const std::string& ipv4);
    // Where the capture devices come from from the next Open on:
    // NUV_SOURCE_AUTO, NUV_SOURCE_SYSTEM or NUV_SOURCE_TEST (see
    // nuv_stream_server.h). 100000, 104500 while open, 104502 another value.
    int32_t SetSource(int32_t source);
    // RTSPS with this PEM certificate and key; an empty certificate turns it
    // off; files that cannot be used: 104502 (the log says why).
    int32_t SetTls(const std::string& certificatePath, const std::string& keyPath);
    // Media choices for the next Open (see nuv_stream_server.h): 100000, 104500
    // while open, 104502 for a value that cannot be taken. Empty: the first device.
    int32_t SetCamera(const std::string& camera);
    int32_t SetMicrophone(const std::string& microphone);
    // 0: the camera's own size or rate.
    int32_t SetVideoFormat(int32_t width, int32_t height, int32_t fps);
    // 0: 3000000.
    int32_t SetBitRate(int32_t bitsPerSecond);
    // "auto", "x264", "vaapi" or "v4l2m2m".
    int32_t SetEncoder(const std::string& name);
    // 100000 with what will be streamed in *text, or 104502 with why not.
    int32_t CheckMediaChoices(bool streamVideo, bool streamAudio, std::string* text);
    // One line per H.264 encoder, in the order tried, with "available" or why not.
    static std::vector<std::string> ListEncoders();
    // Closes the server and releases it, with its settings, for every instance. Any instance used
    // afterwards, this one included, works on a fresh server. StatusChanged stays registered for
    // the next Open (unlike nuv_stream_server_dispose, which drops its callback). Inside a status
    // callback on a library thread it returns at once; the server is closed and released on a
    // thread of its own, and its Closed follows from there.
    void Dispose();
    // Replaces the notice handler at once (see nuv_stream_server_set_notice_callback); an empty one
    // turns notices off. It runs on the library's threads; Dispose drops it.
    void SetNoticeHandler(NoticeHandler handler);
    // The errno behind the latest failure reported with `code` (104513, 104506, 104505) since the
    // last Open, 0 when none is known; subject: what it concerned, or empty.
    int32_t FailureCause(int32_t code, std::string& subject);

    EventHandler StatusChanged;

private:
    void Setup();

    std::atomic<bool> holdsInstance{false};  // released by this instance's Dispose
};

}  // namespace WrapperCLI
