#include "StreamServer/control/StreamServer.h"

#include <arpa/inet.h>

#include <system_error>
#include <thread>

#include "Logging/LastFailure.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Net/NetInterfaces.h"
#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/TlsContext.h"
#include "StreamServer/rtsp/DigestCredentials.h"
#include "StreamServer/pipeline/H264EncoderCandidates.h"
#include "StreamServer/control/MediaChoiceCheck.h"
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"

namespace Core {
namespace {

// Never destroyed: a close on a detached thread may still run at process exit.
std::mutex& InstanceMutex() {
    static auto* const mutex = new std::mutex();
    return *mutex;
}
std::shared_ptr<StreamServer>& InstanceSlot() {
    static auto* const slot = new std::shared_ptr<StreamServer>();
    return *slot;
}

// How deep this thread is inside Open or Close, so a status callback that
// re-enters them on the same thread is told apart from one on a server thread.
thread_local int lifecycleDepth = 0;

class LifecycleScope {
public:
    explicit LifecycleScope(std::recursive_mutex& mutex) : lock(mutex, std::adopt_lock) { ++lifecycleDepth; }
    ~LifecycleScope() { --lifecycleDepth; }

private:
    std::lock_guard<std::recursive_mutex> lock;
};

StreamServerState* State() { return StreamServerState::GetInstance(); }

// Why a user (not empty) and password cannot work, or null. No client can
// send a control character in a header's user name; an empty password is no
// protection.
const char* CredentialsRefusal(const char* user, const char* password) {
    if (password == nullptr) return "no password";
    if (*password == '\0') return "empty password";
    for (const char* c = user; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F) return "control character in the user name";
    }
    return nullptr;
}

}  // namespace

std::atomic<int> StreamServer::pendingCloses{0};

StreamServer* StreamServer::GetInstance() { return AcquireInstance().get(); }

std::shared_ptr<StreamServer> StreamServer::AcquireInstance() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (!InstanceSlot()) InstanceSlot().reset(new StreamServer());
    return InstanceSlot();
}

void StreamServer::ResetInstance() {
    NUV_LOG_DEBUG("Reseting Stream Server", "Core::StreamServer::ResetInstance");
    std::shared_ptr<StreamServer> current;
    {
        std::lock_guard<std::mutex> lock(InstanceMutex());
        current = InstanceSlot();
    }
    if (!current) return;
    if (IsServerThreadCallback()) {
        // The release waits for this very thread; it stays in the slot until
        // done, and a host call that takes the lock first finishes it.
        current->releasePending = true;
        RunOnOwnThread("Could not start the thread that releases the Stream Server", [current] { current->Release(); });
        return;
    }
    // Closed here, before returning; a close still pending on another thread
    // may hold the last reference and destroys the object when it finishes.
    current->Release();
}

bool StreamServer::IsServerThreadCallback() {
    return StreamServerState::IsCallingBackOnThisThread() && lifecycleDepth == 0;
}

StreamServer::StreamServer() : controller(std::make_unique<MainController>()) {
    controller->SetErrorCallback(&StreamServer::OnErrorOccured);
}

StreamServer::~StreamServer() {
    Release();
    JoinWorker();
}

void StreamServer::Release() {
    lifecycleMutex.lock();
    LifecycleScope scope(lifecycleMutex);
    ReleaseLocked();
}

void StreamServer::ReleaseLocked() {
    if (released) return;
    NUV_LOG_DEBUG("Stream Server CleanUp", "Core::StreamServer::~StreamServer");
    // The destructor's Close(Success), made under the lock already held.
    NUV_LOG_DEBUG("Closing Stream Server", "Core::StreamServer::Close");
    (void)CloseLocked(Success);
    released = true;
    // Status Closed while Run still polls: the state machine was reset by a
    // test, or another instance closed it. Stop it, and wait for the worker
    // (a failed run's may still be ending) before the next instance can start.
    if (workerThread && runReturned && !*runReturned) controller->Stop();
    JoinWorker();
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (InstanceSlot().get() == this) InstanceSlot().reset();  // the caller holds a reference
}

bool StreamServer::IsReleasedLocked(bool* refused) {
    *refused = false;
    if (released || !releasePending) return released;
    if (IsServerThreadCallback()) {
        *refused = true;
        return false;
    }
    ReleaseLocked();
    return true;
}

bool StreamServer::LockLifecycle() {
    if (StreamServerState::IsCallingBackOnThisThread() && lifecycleDepth == 0) {
        // A server thread's callback: a Close holding the mutex may be waiting for this thread.
        return lifecycleMutex.try_lock();
    }
    lifecycleMutex.lock();
    return true;
}

ErrorCode StreamServer::Open(bool streamVideo, bool streamAudio) {
    {
        bool refused = !LockLifecycle();
        if (!refused) {
            LifecycleScope scope(lifecycleMutex);
            if (!IsReleasedLocked(&refused) && !refused) return OpenLocked(streamVideo, streamAudio);
        }
        if (refused) {
            NUV_LOG_ERROR("Stream Server is being closed; open refused", "Core::StreamServer::Open");
            return AlreadyOpen;
        }
    }
    // Released: the call belongs to the server that replaced this one.
    return AcquireInstance()->Open(streamVideo, streamAudio);
}

ErrorCode StreamServer::OpenLocked(bool streamVideo, bool streamAudio) {
    if (!State()->IsClosed()) return AlreadyOpen;
    if (!streamVideo && !streamAudio) return InvalidParameter;

    JoinWorker();          // the thread of a failed run may still be ending
    LastFailure::Clear();  // the causes a host reads are this run's
    ++runNumber;           // before Setup, whose failures belong to this run
    controller->Setup(streamVideo, streamAudio, settings);
    State()->GoToOpening(Success);
    // The status callback closed it again, or released this instance.
    if (released || !State()->IsOpening()) return Success;

    auto returned = std::make_shared<std::atomic<bool>>(false);
    runReturned = returned;
    MainController* const runner = controller.get();
    workerThread = Thread::Start([runner, returned] {
        ThreadRunner(runner);
        *returned = true;
    });
    if (!workerThread) {
        NUV_LOG_ERROR(stringf("Failed to create the worker thread; closing with %i", RunnerFailed),
                      "Core::StreamServer::Open");
        State()->GoToClosed(RunnerFailed);
        return RunnerFailed;
    }
    return Success;
}

ErrorCode StreamServer::ChangeSettings(const std::function<ErrorCode(ServerSettings&)>& change) {
    {
        if (!LockLifecycle()) return AlreadyOpen;
        LifecycleScope scope(lifecycleMutex);
        bool refused = false;
        if (!IsReleasedLocked(&refused)) {
            if (refused || !State()->IsClosed()) return AlreadyOpen;
            return change(settings);
        }
    }
    return AcquireInstance()->ChangeSettings(change);
}

ErrorCode StreamServer::SetCredentials(const char* user, const char* password) {
    return ChangeSettings([user, password](ServerSettings& next) {
        if (user == nullptr || *user == '\0') {
            next.credentials.reset();
            NUV_LOG_INFO("RTSP Digest authentication off", "Core::StreamServer::SetCredentials");
            return Success;
        }
        if (const char* refusal = CredentialsRefusal(user, password)) {
            // Neither the user nor the password goes into the log.
            NUV_LOG_ERROR(stringf("RTSP credentials refused: %s", refusal), "Core::StreamServer::SetCredentials");
            return InvalidParameter;
        }
        next.credentials = std::make_shared<const DigestCredentials>(user, RtspDigestAuthenticator::kRealm, password);
        // Neither the user nor the password: a log is read by more people than the host's settings.
        NUV_LOG_INFO("RTSP Digest authentication on", "Core::StreamServer::SetCredentials");
        return Success;
    });
}

namespace {
// Why nobody could connect to a listening socket on address; null when one could.
const char* ListenAddressRefusal(const SocketAddress& address) {
    if (address.IsMulticast()) return "it is a multicast address";
    if (address.IsLimitedBroadcast() || NetInterfaces::IsBroadcastAddress(address)) return "it is a broadcast address";
    if (address.IsLinkLocalIpv6() && address.ScopeId() == 0) {
        return "a link-local address needs its interface, as in fe80::1%eth0";
    }
    return nullptr;
}

}  // namespace

ErrorCode StreamServer::SetListenAddress(const char* address) {
    return ChangeSettings([address](ServerSettings& next) {
        constexpr const char* kFunction = "Core::StreamServer::SetListenAddress";
        if (address == nullptr) {
            next.listenAddress = SocketAddress();
            NUV_LOG_INFO("RTSP listen address: every interface", kFunction);
            return Success;
        }
        // Numeric only: no "127.1", no octal, no host names.
        const std::optional<SocketAddress> parsed = SocketAddress::Parse(address);
        if (!parsed) return InvalidParameter;
        if (const char* refusal = ListenAddressRefusal(*parsed)) {
            NUV_LOG_ERROR(stringf("RTSP listen address %s refused: %s", parsed->IpText().c_str(), refusal), kFunction);
            return InvalidParameter;
        }
        next.listenAddress = *parsed;
        NUV_LOG_INFO(stringf("RTSP listen address: %s", address), kFunction);
        return Success;
    });
}

ErrorCode StreamServer::SetTls(const char* certificatePath, const char* keyPath) {
    return ChangeSettings([certificatePath, keyPath](ServerSettings& next) {
        constexpr const char* kSetTls = "Core::StreamServer::SetTls";
        if (certificatePath == nullptr || *certificatePath == '\0') {
            next.tls.reset();
            NUV_LOG_INFO("RTSPS off", kSetTls);
            return Success;
        }
        std::string reason;
        std::shared_ptr<const TlsContext> context = TlsContext::Load(certificatePath, keyPath ? keyPath : "", reason);
        if (!context) {
            NUV_LOG_ERROR(stringf("RTSPS refused: %s", reason.c_str()), kSetTls);
            return InvalidParameter;
        }
        NUV_LOG_INFO(stringf("RTSPS on; certificate SHA-256 fingerprint %s", context->Fingerprint().c_str()), kSetTls);
        if (context->HasExpired()) {
            NUV_LOG_WARNING("The RTSPS certificate has expired: clients that check it will refuse it", kSetTls);
        }
        next.tls = std::move(context);
        return Success;
    });
}

ErrorCode StreamServer::SetCamera(const char* camera) {
    return ChangeSettings([camera](ServerSettings& next) {
        next.media.camera = camera != nullptr ? camera : "";
        return Success;
    });
}

ErrorCode StreamServer::SetMicrophone(const char* microphone) {
    return ChangeSettings([microphone](ServerSettings& next) {
        next.media.microphone = microphone != nullptr ? microphone : "";
        return Success;
    });
}

ErrorCode StreamServer::SetVideoFormat(int32_t width, int32_t height, int32_t fps) {
    return ChangeSettings([width, height, fps](ServerSettings& next) {
        const bool sized = width != 0 || height != 0;
        if (sized && (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 ||
                      width > MediaChoices::kMaxDimension || height > MediaChoices::kMaxDimension))
            return InvalidParameter;
        if (fps < 0 || fps > MediaChoices::kMaxFps) return InvalidParameter;
        next.media.width = static_cast<uint32_t>(width);
        next.media.height = static_cast<uint32_t>(height);
        next.media.fps = static_cast<uint32_t>(fps);
        return Success;
    });
}

ErrorCode StreamServer::SetBitRate(int32_t bitsPerSecond) {
    return ChangeSettings([bitsPerSecond](ServerSettings& next) {
        if (bitsPerSecond != 0 && (bitsPerSecond < static_cast<int32_t>(MediaChoices::kMinBitRate) ||
                                   bitsPerSecond > static_cast<int32_t>(MediaChoices::kMaxBitRate)))
            return InvalidParameter;
        next.media.bitRate = static_cast<uint32_t>(bitsPerSecond);
        return Success;
    });
}

ErrorCode StreamServer::SetEncoder(const char* name) {
    return ChangeSettings([name](ServerSettings& next) {
        const auto choice = name != nullptr ? MediaChoices::EncoderFromName(name) : std::nullopt;
        if (!choice) return InvalidParameter;
        next.media.encoder = *choice;
        return Success;
    });
}

ErrorCode StreamServer::CheckMediaChoices(bool streamVideo, bool streamAudio, std::string* text) {
    ServerSettings chosen;
    const ErrorCode copied = ChangeSettings([&chosen](ServerSettings& next) {
        chosen = next;
        return Success;
    });
    if (copied != Success) return copied;
    return MediaChoiceCheck::Check(chosen.media, chosen.captureSource, streamVideo, streamAudio, text);
}

std::vector<std::string> StreamServer::EncoderLines() { return H264EncoderCandidates::Lines(); }

ErrorCode StreamServer::Close(ErrorCode reason) {
    NUV_LOG_DEBUG("Closing Stream Server", "Core::StreamServer::Close");
    if (State()->IsClosed()) return AlreadyClosed;
    if (IsServerThreadCallback()) {
        CloseOnOwnThread(weak_from_this(), reason, runNumber);
        return Success;
    }
    lifecycleMutex.lock();
    LifecycleScope scope(lifecycleMutex);
    bool refused = false;
    if (IsReleasedLocked(&refused)) return AlreadyClosed;
    return CloseLocked(reason);
}

ErrorCode StreamServer::CloseRun(ErrorCode reason, uint64_t run) {
    NUV_LOG_DEBUG("Closing Stream Server", "Core::StreamServer::Close");
    if (State()->IsClosed()) return AlreadyClosed;
    lifecycleMutex.lock();
    LifecycleScope scope(lifecycleMutex);
    bool refused = false;
    if (IsReleasedLocked(&refused)) return AlreadyClosed;
    if (runNumber != run) {
        NUV_LOG_DEBUG(stringf("Close with %i dropped: its run has ended", static_cast<int>(reason)),
                      "Core::StreamServer::Close");
        return AlreadyClosed;
    }
    return CloseLocked(reason);
}

ErrorCode StreamServer::CloseLocked(ErrorCode reason) {
    if (State()->IsClosed()) return AlreadyClosed;
    controller->Stop();
    JoinWorker();
    State()->GoToClosed(reason);
    return Success;
}

void StreamServer::JoinWorker() {
    if (!workerThread) return;
    workerThread->Join();  // no-op on the worker itself (a callback of its own Closed)
    workerThread.reset();
}

void StreamServer::SetStateChangedEvent(StateChangedCallback statusChanged) {
    State()->SetStateChangedCallback(statusChanged);
}

StreamServerStatus StreamServer::GetCurrentState() const { return State()->getCurrentState(); }

std::string StreamServer::GetConnectedDeviceIp() const { return State()->GetConnectedDeviceIp(); }

ErrorCode StreamServer::SetRtspProfile(int32_t profile) {
    const ErrorCode result = ChangeSettings([profile](ServerSettings& next) {
        if (!IsKnownRtspProfile(profile)) {
            NUV_LOG_ERROR(stringf("Unknown RTSP profile %i", static_cast<int>(profile)),
                          "Core::StreamServer::SetRtspProfile");
            return InvalidParameter;
        }
        next.rtspProfile = static_cast<RtspProfile>(profile);
        return Success;
    });
    if (result == AlreadyOpen) {
        NUV_LOG_ERROR("The RTSP profile cannot change while the server is open", "Core::StreamServer::SetRtspProfile");
    }
    return result;
}

ErrorCode StreamServer::SetSource(int32_t source) {
    return ChangeSettings([source](ServerSettings& next) {
        if (!IsKnownCaptureSource(source)) {
            NUV_LOG_ERROR(stringf("Unknown capture device source %i", static_cast<int>(source)),
                          "Core::StreamServer::SetSource");
            return InvalidParameter;
        }
        next.captureSource = static_cast<CaptureSource>(source);
        return Success;
    });
}

uint32_t StreamServer::ThreadRunner(void* lpParam) {
    const ErrorCode result = static_cast<MainController*>(lpParam)->Run();
    if (result != Success) State()->GoToClosed(result);
    return 0;
}

void StreamServer::OnErrorOccured(ErrorCode error) {
    NUV_LOG_ERROR(stringf("Error Occured: %i", static_cast<int>(error)), "Core::StreamServer::OnErrorOccured");
    std::shared_ptr<StreamServer> current;
    {
        std::lock_guard<std::mutex> lock(InstanceMutex());
        current = InstanceSlot();  // none after a reset: the report is dropped
    }
    if (!current) return;
    // Reported by a thread of the run now going: the next Open joins them all first.
    CloseOnOwnThread(current, error, current->runNumber);
}

void StreamServer::CloseOnOwnThread(std::weak_ptr<StreamServer> target, ErrorCode reason, uint64_t run) {
    // The reporter may be a thread that this close waits for, so it never
    // closes on the caller's thread.
    RunOnOwnThread(stringf("Could not start the thread that closes with %i", static_cast<int>(reason)),
                   [target = std::move(target), reason, run] {
                       if (std::shared_ptr<StreamServer> server = target.lock()) server->CloseRun(reason, run);
                   });
}

void StreamServer::RunOnOwnThread(const std::string& failure, std::function<void()> work) {
    ++pendingCloses;
    try {
        std::thread([work = std::move(work)] {
            Thread::NameCurrent("nuv-close");
            work();
            --pendingCloses;
        }).detach();
    } catch (const std::system_error& e) {
        --pendingCloses;
        NUV_LOG_ERROR(stringf("%s: %s", failure.c_str(), e.what()), "Core::StreamServer::CloseOnOwnThread");
    }
}

}  // namespace Core
