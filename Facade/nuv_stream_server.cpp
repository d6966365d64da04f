/*
 * Exposes the core server as plain C functions that hold no state of their own: the server calls
 * fetch the current instance and forward to it. Status callbacks share the trampoline's single
 * slot with the C++ class, so whichever registered last receives the changes.
 */
#include "nuv_stream_server.h"

#include "Facade/StatusCallbackTrampoline.h"
#include "Facade/TextToBuffer.h"
#include "Logging/PlogHelper.h"
#include "StreamServer/StreamServer.h"

namespace {

std::shared_ptr<Core::StreamServer> Server() { return Core::StreamServer::AcquireInstance(); }

}  // namespace

extern "C" {

int32_t nuv_stream_server_open(nuv_status_changed statusChanged, bool streamVideo, bool streamAudio) {
    // With null the slot is left alone; otherwise the pointer is captured by value and registered
    // before Open, so changes during opening reach it.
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

// No owner is tracked here, so one call releases the server for C++ instances as well.
void nuv_stream_server_dispose(void) { Core::StreamServer::ResetInstance(); }

const char* nuv_error_code_name(int32_t code) { return ErrorCodeName(code); }

const char* nuv_status_name(int32_t status) { return StreamServerStatusName(status); }

int32_t nuv_log_file_path(char* buffer, int32_t size) { return TextToBuffer(PlogHelper::LogFilePath(), buffer, size); }

}  // extern "C"
