#include "nuv_stream_server.h"

#include "Facade/StatusCallbackTrampoline.h"
#include "Facade/TextToBuffer.h"
#include "Logging/HostNotice.h"
#include "Logging/LastFailure.h"
#include "Logging/PlogHelper.h"
#include "StreamServer/StreamServer.h"

namespace {

std::shared_ptr<Core::StreamServer> Server() { return Core::StreamServer::AcquireInstance(); }

// The area whose cause explains a result code; false for codes no system call is behind.
bool FailureArea(int32_t code, LastFailure::Area* area) {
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
    if (statusChanged != nullptr) {
        Server()->SetStateChangedEvent(
            StatusCallbackTrampoline::Set([statusChanged](int32_t oldState, int32_t newState, int32_t errorCode) {
                statusChanged(oldState, newState, errorCode);
            }));
    }
    return Server()->Open(streamVideo, streamAudio);
}

int32_t nuv_stream_server_set_rtsp_profile(int32_t profile) { return Server()->SetRtspProfile(profile); }

int32_t nuv_stream_server_close(void) { return Server()->Close(Success); }

int32_t nuv_stream_server_get_connected_device_ip(char* buffer, int32_t size) {
    return TextToBuffer(Server()->GetConnectedDeviceIp(), buffer, size);
}

int32_t nuv_stream_server_set_credentials(const char* user, const char* password) {
    return Server()->SetCredentials(user, password);
}

int32_t nuv_stream_server_set_listen_address(const char* ipv4) { return Server()->SetListenAddress(ipv4); }

void nuv_stream_server_dispose(void) {
    Core::StreamServer::ResetInstance();
    HostNotice::SetSink({});
}

void nuv_stream_server_set_notice_callback(nuv_notice_callback callback) {
    if (callback == nullptr) {
        HostNotice::SetSink({});
        return;
    }
    HostNotice::SetSink([callback](HostNotice::Kind kind, const std::string& address, const std::string& detail) {
        callback(static_cast<int32_t>(kind), address.c_str(), detail.c_str());
    });
}

const char* nuv_notice_name(int32_t kind) { return HostNotice::KindName(kind); }

int32_t nuv_stream_server_failure_cause(int32_t code, char* subject, int32_t size) {
    LastFailure::Area area{};
    const LastFailure::Cause cause = FailureArea(code, &area) ? LastFailure::Get(area) : LastFailure::Cause{};
    TextToBuffer(cause.subject, subject, size);
    return cause.systemError;
}

const char* nuv_error_code_name(int32_t code) { return ErrorCodeName(code); }

const char* nuv_status_name(int32_t status) { return StreamServerStatusName(status); }

int32_t nuv_log_file_path(char* buffer, int32_t size) { return TextToBuffer(PlogHelper::LogFilePath(), buffer, size); }

}  // extern "C"
