/*
 * Implements the C++ class as a thin layer over the one Core::StreamServer of the process. Calls
 * that go through HeldBy mark the instance as a holder and then forward to whichever server is
 * current; Dispose releases that server only when the mark is set, and clears the mark. Status
 * changes travel through StatusCallbackTrampoline and notices through HostNotice, both shared by
 * the whole process, so a handler set by one instance replaces that of another.
 */
#include "Facade/StreamServer.h"

#include "Facade/StatusCallbackTrampoline.h"
#include "Logging/HostNotice.h"
#include "StreamServer/control/StreamServer.h"

namespace WrapperCLI {
namespace {

// Each call takes the current server afresh, so an instance never reaches a
// server that another instance's Dispose released.
std::shared_ptr<Core::StreamServer> Server() { return Core::StreamServer::AcquireInstance(); }

// The current server, from now on one that the instance's Dispose releases.
std::shared_ptr<Core::StreamServer> HeldBy(std::atomic<bool>& holdsInstance) {
    // Set on every call, not just in the constructor: an instance used again after Dispose may
    // bring up a fresh server, and the destructor must then release that one too.
    holdsInstance = true;
    return Server();
}

}  // namespace

StreamServer::StreamServer() {
    Server();
    // Construction alone counts as holding, so destroying an instance that was never opened still
    // resets the server shared with the others.
    holdsInstance = true;
}

StreamServer::~StreamServer() { Dispose(); }

int32_t StreamServer::Open(bool streamVideo, bool streamAudio) {
    // Registration comes first because Opening is delivered from inside Open; done later, the
    // handler would miss it.
    Setup();
    return HeldBy(holdsInstance)->Open(streamVideo, streamAudio);
}

int32_t StreamServer::SetRtspProfile(int32_t profile) { return HeldBy(holdsInstance)->SetRtspProfile(profile); }

int32_t StreamServer::Close() { return HeldBy(holdsInstance)->Close(Success); }

std::string StreamServer::GetConnectedDeviceIp() { return HeldBy(holdsInstance)->GetConnectedDeviceIp(); }

int32_t StreamServer::SetCredentials(const std::string& user, const std::string& password) {
    return HeldBy(holdsInstance)->SetCredentials(user.c_str(), password.c_str());
}

int32_t StreamServer::SetListenAddress(const std::string& ipv4) {
    return HeldBy(holdsInstance)->SetListenAddress(ipv4.empty() ? nullptr : ipv4.c_str());
}

int32_t StreamServer::SetSource(int32_t source) { return HeldBy(holdsInstance)->SetSource(source); }

int32_t StreamServer::SetTls(const std::string& certificatePath, const std::string& keyPath) {
    return HeldBy(holdsInstance)->SetTls(certificatePath.c_str(), keyPath.c_str());
}

int32_t StreamServer::SetCamera(const std::string& camera) { return HeldBy(holdsInstance)->SetCamera(camera.c_str()); }

int32_t StreamServer::SetMicrophone(const std::string& microphone) {
    return HeldBy(holdsInstance)->SetMicrophone(microphone.c_str());
}

int32_t StreamServer::SetVideoFormat(int32_t width, int32_t height, int32_t fps) {
    return HeldBy(holdsInstance)->SetVideoFormat(width, height, fps);
}

int32_t StreamServer::SetBitRate(int32_t bitsPerSecond) { return HeldBy(holdsInstance)->SetBitRate(bitsPerSecond); }

int32_t StreamServer::SetEncoder(const std::string& name) { return HeldBy(holdsInstance)->SetEncoder(name.c_str()); }

int32_t StreamServer::CheckMediaChoices(bool streamVideo, bool streamAudio, std::string* text) {
    return HeldBy(holdsInstance)->CheckMediaChoices(streamVideo, streamAudio, text);
}

std::vector<std::string> StreamServer::ListEncoders() { return Core::StreamServer::EncoderLines(); }

void StreamServer::Dispose() {
    // The exchange lets one caller through per holding, so a second Dispose, or the destructor
    // after Dispose, does not reset a server that another instance has started since.
    if (!holdsInstance.exchange(false)) return;
    Core::StreamServer::ResetInstance();
    HostNotice::SetSink({});
}

void StreamServer::SetNoticeHandler(NoticeHandler handler) {
    // Marks the instance even though no server is touched, so that Dispose does not return early
    // and leave the sink in place.
    holdsInstance = true;
    if (!handler) {
        HostNotice::SetSink({});
        return;
    }
    HostNotice::SetSink(
        [handler = std::move(handler)](HostNotice::Kind kind, const std::string& address, const std::string& detail) {
            // On a server thread: Close and Dispose in it are handed off as in a status callback.
            const StreamServerState::CallbackScope scope;
            handler(static_cast<int32_t>(kind), address, detail);
        });
}

int32_t StreamServer::FailureCause(int32_t code, std::string& subject) {
    const int32_t size = nuv_stream_server_failure_cause(code, nullptr, 0) + 1;
    std::string text(static_cast<size_t>(size), '\0');
    const int32_t error = nuv_stream_server_failure_cause(code, text.data(), size);
    text.resize(std::char_traits<char>::length(text.c_str()));
    subject = text;
    return error;
}

void StreamServer::Setup() {
    if (!StatusChanged) return;  // keeps the handler registered by an earlier Open
    // Set receives a copy of StatusChanged, so assigning the member later has no effect until the
    // next Open.
    Server()->SetStateChangedEvent(StatusCallbackTrampoline::Set(StatusChanged));
}

}  // namespace WrapperCLI
