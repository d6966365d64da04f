/*
 * Implements the C interface as free functions over the process's one server. C arguments are
 * turned into what the C++ side takes: function pointers become closures, and text results are
 * copied into the caller's buffer by TextToBuffer. Status changes pass through
 * StatusCallbackTrampoline and notices through HostNotice, the same slots the C++ class uses, so a
 * callback registered here replaces a handler set there. No holder is tracked: dispose resets the
 * server whoever is using it, and empties both slots.
 */
#include "nuv_stream_server.h"

#include "Facade/StatusCallbackTrampoline.h"
#include "Facade/TextToBuffer.h"
#include "Logging/HostNotice.h"
#include "Logging/LastFailure.h"
#include "Logging/PlogHelper.h"
#include "StreamServer/control/StreamServer.h"

namespace {

// The returned shared_ptr lives to the end of the calling statement, so the object is not
// destroyed in the middle of a call when another thread resets the instance.
std::shared_ptr<Core::StreamServer> Server() { return Core::StreamServer::AcquireInstance(); }

// The header's constants are the library's own numbers.
constexpr bool Same(int header, int library) { return header == library; }
// Hosts compile the header's numbers into their own programs, so a number changed on one side
// stops the build here. Nothing checks that the list is complete: a new public constant needs its
// own line.
static_assert(Same(NUV_Success, Success));
static_assert(Same(NUV_RunnerFailed, RunnerFailed));
static_assert(Same(NUV_AlreadyOpen, AlreadyOpen));
static_assert(Same(NUV_AlreadyClosed, AlreadyClosed));
static_assert(Same(NUV_InvalidParameter, InvalidParameter));
static_assert(Same(NUV_MicrophoneError, MicrophoneError));
static_assert(Same(NUV_CameraError, CameraError));
static_assert(Same(NUV_H264EncoderNotAvailable, H264EncoderNotAvailable));
static_assert(Same(NUV_AacEncoderNotAvailable, AacEncoderNotAvailable));
static_assert(Same(NUV_H264EncoderSetupFailed, H264EncoderSetupFailed));
static_assert(Same(NUV_AacEncoderSetupFailed, AacEncoderSetupFailed));
static_assert(Same(NUV_MediaFoundationError, MediaFoundationError));
static_assert(Same(NUV_NetworkError, NetworkError));
static_assert(Same(NUV_RtpAudioError, RtpAudioError));
static_assert(Same(NUV_VideoStreamerError, VideoStreamerError));
static_assert(Same(NUV_AudioStreamerError, AudioStreamerError));
static_assert(Same(NUV_RtspServerStartFailed, RtspServerStartFailed));
// The trampoline casts statuses to int32_t without a mapping, so callbacks report the right status
// only while these match.
static_assert(Same(NUV_Opening, static_cast<int>(StreamServerStatus::Opening)));
static_assert(Same(NUV_Listening, static_cast<int>(StreamServerStatus::Listening)));
static_assert(Same(NUV_Connected, static_cast<int>(StreamServerStatus::Connected)));
static_assert(Same(NUV_Streaming, static_cast<int>(StreamServerStatus::Streaming)));
static_assert(Same(NUV_Paused, static_cast<int>(StreamServerStatus::Paused)));
static_assert(Same(NUV_Closed, static_cast<int>(StreamServerStatus::Closed)));
static_assert(Same(NUV_RTSP_PROFILE_EXACT, static_cast<int>(RtspProfile::Exact)));
static_assert(Same(NUV_RTSP_PROFILE_STANDARD, static_cast<int>(RtspProfile::Standard)));
// CaptureDevices::List casts the host's number straight to CaptureSource, which relies on these
// three.
static_assert(Same(NUV_SOURCE_AUTO, static_cast<int>(CaptureSource::Auto)));
static_assert(Same(NUV_SOURCE_SYSTEM, static_cast<int>(CaptureSource::System)));
static_assert(Same(NUV_SOURCE_TEST, static_cast<int>(CaptureSource::Test)));

int32_t Open(StatusCallbackTrampoline::Handler handler, bool streamVideo, bool streamAudio) {
    // Registers before opening because Opening is delivered inside Open. An empty handler skips
    // this and keeps the earlier callback; a set one replaces it even when Open then returns
    // 104500.
    if (handler) Server()->SetStateChangedEvent(StatusCallbackTrampoline::Set(std::move(handler)));
    return Server()->Open(streamVideo, streamAudio);
}

// The area whose cause explains a result code; false for codes no system call is behind.
bool FailureArea(int32_t code, LastFailure::Area* area) {
    // On false *area is left as it was, so the caller must test the result before using it.
    switch (code) {
        case NetworkError: *area = LastFailure::Area::Network; return true;
        case CameraError: *area = LastFailure::Area::Camera; return true;
        case MicrophoneError: *area = LastFailure::Area::Microphone; return true;
        default: return false;
    }
}

}  // namespace

extern "C" {

int32_t nuv_stream_server_open(nuv_status_changed statusChanged, bool streamVideo, bool streamAudio) {
    StatusCallbackTrampoline::Handler handler;
    // A null pointer must leave the handler empty. Wrapped in the lambda it would count as a set
    // handler, replace the earlier callback and be called through null at the first change.
    if (statusChanged != nullptr) {
        handler = [statusChanged](int32_t oldState, int32_t newState, int32_t errorCode) {
            statusChanged(oldState, newState, errorCode);
        };
    }
    return Open(std::move(handler), streamVideo, streamAudio);
}

int32_t nuv_stream_server_open_with_context(nuv_status_changed_with_context statusChanged, void* context,
                                            bool streamVideo, bool streamAudio) {
    StatusCallbackTrampoline::Handler handler;
    if (statusChanged != nullptr) {
        // The closure keeps the context pointer, not what it points to, so the host must keep that
        // object alive for as long as the callback can run.
        handler = [statusChanged, context](int32_t oldState, int32_t newState, int32_t errorCode) {
            statusChanged(oldState, newState, errorCode, context);
        };
    }
    return Open(std::move(handler), streamVideo, streamAudio);
}

int32_t nuv_stream_server_set_rtsp_profile(int32_t profile) { return Server()->SetRtspProfile(profile); }

int32_t nuv_stream_server_set_source(int32_t source) { return Server()->SetSource(source); }

int32_t nuv_stream_server_close(void) { return Server()->Close(Success); }

int32_t nuv_stream_server_get_connected_device_ip(char* buffer, int32_t size) {
    return TextToBuffer(Server()->GetConnectedDeviceIp(), buffer, size);
}

int32_t nuv_stream_server_set_credentials(const char* user, const char* password) {
    return Server()->SetCredentials(user, password);
}

int32_t nuv_stream_server_set_listen_address(const char* address) { return Server()->SetListenAddress(address); }

int32_t nuv_stream_server_set_tls(const char* certificatePath, const char* keyPath) {
    return Server()->SetTls(certificatePath, keyPath);
}

int32_t nuv_stream_server_set_camera(const char* camera) { return Server()->SetCamera(camera); }

int32_t nuv_stream_server_set_microphone(const char* microphone) { return Server()->SetMicrophone(microphone); }

int32_t nuv_stream_server_set_video_format(int32_t width, int32_t height, int32_t fps) {
    return Server()->SetVideoFormat(width, height, fps);
}

int32_t nuv_stream_server_set_bitrate(int32_t bitsPerSecond) { return Server()->SetBitRate(bitsPerSecond); }

int32_t nuv_stream_server_set_encoder(const char* name) { return Server()->SetEncoder(name); }

int32_t nuv_stream_server_check_media(bool streamVideo, bool streamAudio, char* buffer, int32_t size) {
    std::string text;
    const int32_t code = Server()->CheckMediaChoices(streamVideo, streamAudio, &text);
    // Copied whatever the code is, because after a refusal the text holds the reason. The length
    // is dropped, since the return value carries the code.
    TextToBuffer(text, buffer, size);
    return code;
}

int32_t nuv_list_encoders(char* buffer, int32_t size) {
    std::string text;
    // The last line ends in a newline too, and the newlines count in the result: lines of 10 and
    // 20 characters return 32 and need a buffer of 33.
    for (const std::string& line : Core::StreamServer::EncoderLines()) text += line + "\n";
    return TextToBuffer(text, buffer, size);
}

void nuv_stream_server_dispose(void) {
    // The callback goes with the server: a host may unload its code once this
    // returns. A release handed to its own thread (inside a server thread's
    // callback) would deliver its Closed later, so the callback goes first there.
    const bool handedOff = Core::StreamServer::IsServerThreadCallback();
    // Clear does not wait for the handler this thread is itself inside, so calling it from a
    // callback does not block forever.
    if (handedOff) StatusCallbackTrampoline::Clear();
    Core::StreamServer::ResetInstance();
    // Here ResetInstance closes the server on the calling thread, and clearing earlier would lose
    // the Closed callback. Clear then also waits for a handler still running on another thread.
    if (!handedOff) StatusCallbackTrampoline::Clear();
    HostNotice::SetSink({});
}

void nuv_stream_server_set_notice_callback(nuv_notice_callback callback) {
    // As with the status callback, null becomes an empty sink instead of a closure around a null
    // pointer.
    if (callback == nullptr) {
        HostNotice::SetSink({});
        return;
    }
    HostNotice::SetSink([callback](HostNotice::Kind kind, const std::string& address, const std::string& detail) {
        // On a server thread: close and dispose in it are handed off as in a status callback.
        const StreamServerState::CallbackScope scope;
        callback(static_cast<int32_t>(kind), address.c_str(), detail.c_str());
    });
}

const char* nuv_notice_name(int32_t kind) { return HostNotice::KindName(kind); }

int32_t nuv_stream_server_failure_cause(int32_t code, char* subject, int32_t size) {
    LastFailure::Area area{};
    // The condition fills area before Get reads it; a code without an area gives an empty Cause
    // instead of another area's failure.
    const LastFailure::Cause cause = FailureArea(code, &area) ? LastFailure::Get(area) : LastFailure::Cause{};
    TextToBuffer(cause.subject, subject, size);
    // Returns the error number, not the length of the subject.
    return cause.systemError;
}

const char* nuv_error_code_name(int32_t code) { return ErrorCodeName(code); }

const char* nuv_status_name(int32_t status) { return StreamServerStatusName(status); }

int32_t nuv_log_file_path(char* buffer, int32_t size) { return TextToBuffer(PlogHelper::LogFilePath(), buffer, size); }

}  // extern "C"
