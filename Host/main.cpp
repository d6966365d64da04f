// nuv-stream-server: serves the camera and the microphone over RTSP until
// SIGINT, SIGTERM or SIGHUP, or until a failure closes the server. Signals
// are taken synchronously on the main thread, which also does the close; it
// sleeps until one arrives (an unrequested Closed raises SIGUSR1). SIGPIPE is
// ignored: with stdout or stderr gone (a closed pipe, a closed terminal) the
// lines are dropped and the server goes on.
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CaptureDevices.h"
#include "FailureReport.h"
#include "HostCertificate.h"
#include "HostOptions.h"
#include "ListeningLine.h"
#include "LocalAddresses.h"
#include "NoticeLines.h"
#include "PasswordSource.h"
#include "StreamServer.h"
#include "nuv_stream_server.h"

namespace {

constexpr int32_t kSuccess = 100000;
constexpr int32_t kClosed = 5;
constexpr int32_t kNotClosed = -1;
// Raised by the status callback when the server closed by itself.
constexpr int kServerClosedSignal = SIGUSR1;

// The code of a Closed the host did not ask for; written by library threads.
std::atomic<int32_t> serverClosedWith{kNotClosed};
std::atomic<bool> hostClosing{false};

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return ".";
}

// The library derives its log folder from APPDATA; give it a per-user one.
std::string PrepareLogFile() {
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr || *appData == '\0') {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const std::string dataHome = (xdg != nullptr && xdg[0] == '/') ? xdg : HomeFolder() + "/.local/share";
        ::setenv("APPDATA", (dataHome + "/nuvstream/Roaming").c_str(), 1);
    }
    std::vector<char> path(static_cast<size_t>(nuv_log_file_path(nullptr, 0)) + 1);
    nuv_log_file_path(path.data(), static_cast<int32_t>(path.size()));
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.data()).parent_path(), error);
    if (error) std::fprintf(stderr, "cannot create the log folder: %s\n", error.message().c_str());
    return path.data();
}

// Set before Open, read by the status callback for its hint.
std::atomic<bool> usingTestDevices{false};

// The --source value as nuv_stream_server_set_source takes it.
int32_t SourceValue(HostOptions::Source source) {
    switch (source) {
        case HostOptions::Source::System: return NUV_SOURCE_SYSTEM;
        case HostOptions::Source::Test: return NUV_SOURCE_TEST;
        case HostOptions::Source::Auto: break;
    }
    return NUV_SOURCE_AUTO;
}

// Says which devices --source picks; the library makes the same choice at open.
void ChooseDevices(const HostOptions& options) {
    bool useTest = options.DeviceSource() == HostOptions::Source::Test;
    if (options.DeviceSource() == HostOptions::Source::Auto) {
        const bool haveCamera = !options.StreamVideo() || WrapperCLI::CaptureDevices::SystemHasCamera();
        const bool haveMicrophone = !options.StreamAudio() || WrapperCLI::CaptureDevices::SystemHasMicrophone();
        useTest = !haveCamera || !haveMicrophone;
        if (useTest) {
            // A device that is there but could not be opened is named with what to do about it.
            for (const int32_t code : {haveCamera ? 0 : NUV_CameraError, haveMicrophone ? 0 : NUV_MicrophoneError}) {
                const std::string hint = code != 0 ? FailureReport::UnopenedDevice(code) : "";
                if (!hint.empty()) std::printf("%s\n", hint.c_str());
            }
            std::printf(
                "no %s found on this machine; using the built-in test devices\n",
                !haveCamera && !haveMicrophone ? "camera and microphone" : (!haveCamera ? "camera" : "microphone"));
        }
    }
    usingTestDevices = useTest;
    std::printf("capture devices: %s\n", useTest ? "built-in test devices" : "system devices");
}

constexpr int32_t kListening = 1;
std::atomic<bool> urlPrinted{false};
// --listen and the scheme (rtsps with --tls-cert); written before Open, read by the status callback.
std::string listenAddress;
const char* urlScheme = "rtsp";

// Once, when the server first listens: where viewers connect.
void PrintUrl() {
    if (urlPrinted.exchange(true)) return;
    const LocalAddresses::Preferred found =
        listenAddress.empty() ? LocalAddresses::Prefer(LocalAddresses::Read()) : LocalAddresses::Preferred{};
    std::printf("%s\n", ListeningLine::Text(urlScheme, listenAddress, found).c_str());
}

// The cause and what to try, one line on stderr, for a failure that ends the server.
void PrintHint(int32_t code) {
    std::fprintf(stderr, "%s\n", FailureReport::Hint(code, listenAddress, usingTestDevices).c_str());
    std::fflush(stderr);
}

void PrintChange(int32_t oldState, int32_t newState, int32_t code) {
    if (newState == kClosed && code != kSuccess && !hostClosing) PrintHint(code);
    char ip[64];
    nuv_stream_server_get_connected_device_ip(ip, sizeof ip);
    const std::string client = ip[0] != '\0' ? std::string(" client ") + ip : std::string();
    std::printf("status %s -> %s (code %d)%s\n", nuv_status_name(oldState), nuv_status_name(newState), code,
                client.c_str());
    if (newState == kListening) PrintUrl();
    std::fflush(stdout);
    if (newState == kClosed && !hostClosing) {
        serverClosedWith = code;
        // Every thread blocks it, so it reaches the main thread's sigwait.
        ::kill(::getpid(), kServerClosedSignal);
    }
}

const char* StopSignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "SIGHUP";
    }
}

// Waits for SIGINT, SIGTERM, SIGHUP or a Closed the host did not cause;
// returns the exit status.
int ServeUntilDone(WrapperCLI::StreamServer& server, const sigset_t& waitedSignals) {
    for (;;) {
        int signal = 0;
        if (::sigwait(&waitedSignals, &signal) != 0) continue;
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
            std::printf("%s received; closing\n", StopSignalName(signal));
            std::fflush(stdout);
            hostClosing = true;
            server.Close();
            server.Dispose();
            return 0;
        }
        const int32_t closedWith = serverClosedWith.load();
        if (closedWith == kNotClosed) continue;
        server.Dispose();
        if (closedWith == kSuccess) return 0;
        std::fprintf(stderr, "server closed: %s (%d)\n", nuv_error_code_name(closedWith), closedWith);
        return 1;
    }
}

// The password of --user, from its file or the environment; the variable is
// wiped once read, so /proc/PID/environ no longer shows it. False (with the
// reason on stderr) when there is none.
bool ReadPassword(const HostOptions& options, const std::string& program, std::string& password) {
    std::string error;
    char* const fromEnvironment = std::getenv(PasswordSource::kVariable);
    const bool found = PasswordSource::Read(options.PasswordFile(), fromEnvironment, password, error);
    if (fromEnvironment != nullptr) ::explicit_bzero(fromEnvironment, std::strlen(fromEnvironment));
    ::unsetenv(PasswordSource::kVariable);
    if (!found) std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return found;
}

// Hands --user and --listen to the library; the password is wiped once the
// library has its digest.
bool ApplyAccessOptions(WrapperCLI::StreamServer& server, const HostOptions& options, std::string& password) {
    const int32_t credentials = server.SetCredentials(options.User(), password);
    ::explicit_bzero(password.data(), password.size());
    password.clear();
    const int32_t listen = server.SetListenAddress(options.ListenAddress());
    for (const int32_t code : {credentials, listen}) {
        if (code == kSuccess) continue;
        PrintHint(code);
        std::fprintf(stderr, "access settings refused: %s (%d)\n", nuv_error_code_name(code), code);
        return false;
    }
    return true;
}

// --tls-cert and --tls-key: checked here, so that a file the server cannot
// use ends the host with its reason (exit status 2); then handed to the
// library. Prints the fingerprint a viewer compares. 0 when all is well.
int ApplyTlsOptions(WrapperCLI::StreamServer& server, const HostOptions& options, const std::string& program) {
    if (options.TlsCertificate().empty()) return 0;
    const HostCertificate::Files files = HostCertificate::Inspect(options.TlsCertificate(), options.TlsKey());
    if (!files.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), files.error.c_str());
        return 2;
    }
    const int32_t set = server.SetTls(options.TlsCertificate(), options.TlsKey());
    if (set != kSuccess) {
        std::fprintf(stderr, "%s: TLS settings refused: %s (%d); the log says why\n", program.c_str(),
                     nuv_error_code_name(set), set);
        return 2;
    }
    urlScheme = "rtsps";
    std::printf("RTSPS on: certificate %s, SHA-256 fingerprint %s\n", files.certificatePath.c_str(),
                files.fingerprint.c_str());
    if (files.expired) {
        std::fprintf(stderr,
                     "%s: warning: the certificate %s has expired; clients that check it refuse it "
                     "(make a new one with --make-certificate)\n",
                     program.c_str(), files.certificatePath.c_str());
    }
    return 0;
}

// Hands the media choices to the library and checks them against this
// machine's devices and encoders; prints what will be streamed. False (the
// reason and what the devices offer on stderr) when they cannot be had.
bool ApplyMediaOptions(WrapperCLI::StreamServer& server, const HostOptions& options, const std::string& program) {
    const struct {
        const char* option;
        int32_t code;
    } applied[] = {
        {"--camera", server.SetCamera(options.Camera())},
        {"--microphone", server.SetMicrophone(options.Microphone())},
        {"--size/--fps", server.SetVideoFormat(options.Width(), options.Height(), options.Fps())},
        {"--bitrate", server.SetBitRate(options.BitRate())},
        {"--encoder", server.SetEncoder(options.Encoder().empty() ? "auto" : options.Encoder())},
    };
    for (const auto& [option, code] : applied) {
        if (code == kSuccess) continue;
        std::fprintf(stderr, "%s: %s refused: %s (%d)\n", program.c_str(), option, nuv_error_code_name(code), code);
        return false;
    }
    if (!options.ChoosesMedia()) return true;
    std::string text;
    if (server.CheckMediaChoices(options.StreamVideo(), options.StreamAudio(), &text) != kSuccess) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
        return false;
    }
    if (!text.empty()) std::printf("video: %s\n", text.c_str());
    if (options.BitRate() != 0) std::printf("video bit rate: %d bit/s\n", options.BitRate());
    return true;
}

// --make-certificate: the files for a first TLS start; exit status 0 or 1.
int MakeCertificate(const std::string& program, const std::string& folder) {
    const HostCertificate::Files files = HostCertificate::Make(folder, HostCertificate::ThisMachine());
    if (!files.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), files.error.c_str());
        return 1;
    }
    std::printf("certificate: %s\nkey: %s\nSHA-256 fingerprint: %s\n", files.certificatePath.c_str(),
                files.keyPath.c_str(), files.fingerprint.c_str());
    return 0;
}

// Once at start: how answers are written and who may watch.
void PrintServingChoices(const HostOptions& options) {
    if (options.GetRtspProfile() == HostOptions::RtspProfile::Standard) {
        std::printf("answer profile: standard (RFC 2326 clients and relays)\n");
    } else {
        std::printf("answer profile: exact (the default; --rtsp-profile standard for RFC clients and relays)\n");
    }
    if (options.User().empty()) {
        std::printf(
            "authentication: off (any viewer that reaches TCP port 8086 may watch; --user asks for a "
            "password)\n");
    } else {
        std::printf("authentication: Digest; RTSP clients must log in as user %s\n", options.User().c_str());
    }
}

// One line per notice of the library, as the rate allows.
void PrintNotices(WrapperCLI::StreamServer& server, bool tls) {
    static NoticeLines lines(tls);
    server.SetNoticeHandler([](int32_t kind, const std::string& address, const std::string& detail) {
        const std::optional<std::string> line = lines.Line(kind, address, detail, NoticeLines::Clock::now());
        if (line) std::printf("%s\n", line->c_str());
    });
}

}  // namespace

// Every session starts new pipeline threads, and glibc gives new threads new
// malloc arenas that keep what the encoders freed: over 1000 sessions the
// resident size grew 7 MB. Two arenas and a fixed mmap threshold for large
// blocks (frame buffers, encoder contexts) keep it flat.
static void TuneAllocator() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

int main(int argc, char** argv) {
    TuneAllocator();
    // A write to a closed pipe or terminal then fails with EPIPE instead of
    // killing the server; stdio drops the line.
    ::signal(SIGPIPE, SIG_IGN);
    // Under systemd stdout is a socket to the journal: one line at a time
    // keeps each line's time and its order with stderr's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string program = "nuv-stream-server";
    const HostOptions options = HostOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.Error().empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.Error().c_str(),
                     HostOptions::Usage(program).c_str());
        return 2;
    }
    if (options.ShowHelp()) {
        std::printf("%s", HostOptions::Usage(program).c_str());
        return 0;
    }
    if (options.ShowVersion()) {
        std::printf("%s %s\n", program.c_str(), NUV_VERSION);
        return 0;
    }

    if (!options.MakeCertificateFolder().empty()) return MakeCertificate(program, options.MakeCertificateFolder());

    std::string password;
    if (!options.User().empty() && !ReadPassword(options, program, password)) return 2;
    if (std::string error; options.User().empty() &&
                           !PasswordSource::CheckNoneWithoutUser(std::getenv(PasswordSource::kVariable), error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }

    std::printf("log file: %s\n", PrepareLogFile().c_str());
    ChooseDevices(options);
    if (options.ListDevices()) {
        for (const std::string& line : WrapperCLI::CaptureDevices::List(SourceValue(options.DeviceSource())))
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (options.ListEncoders()) {
        for (const std::string& line : WrapperCLI::StreamServer::ListEncoders()) std::printf("%s\n", line.c_str());
        return 0;
    }

    // Blocked before the library starts any thread, so only sigwait sees them.
    sigset_t waitedSignals;
    sigemptyset(&waitedSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, kServerClosedSignal}) sigaddset(&waitedSignals, signal);
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);

    WrapperCLI::StreamServer server;
    listenAddress = options.ListenAddress();
    if (!ApplyAccessOptions(server, options, password)) return 1;
    if (const int tlsRefused = ApplyTlsOptions(server, options, program)) return tlsRefused;
    server.StatusChanged = PrintChange;
    PrintNotices(server, !options.TlsCertificate().empty());
    const int32_t sourced = server.SetSource(SourceValue(options.DeviceSource()));
    if (sourced != kSuccess) {
        PrintHint(sourced);
        std::fprintf(stderr, "%s: capture device source refused: %s (%d)\n", program.c_str(),
                     nuv_error_code_name(sourced), sourced);
        return 1;
    }
    if (!ApplyMediaOptions(server, options, program)) return 2;
    const int32_t profiled = server.SetRtspProfile(static_cast<int32_t>(options.GetRtspProfile()));
    if (profiled != kSuccess) {
        PrintHint(profiled);
        std::fprintf(stderr, "%s: RTSP profile refused: %s (%d)\n", program.c_str(), nuv_error_code_name(profiled),
                     profiled);
        return 1;
    }
    PrintServingChoices(options);
    const int32_t opened = server.Open(options.StreamVideo(), options.StreamAudio());
    if (opened != kSuccess) {
        PrintHint(opened);
        std::fprintf(stderr, "%s: open failed: %s (%d)\n", program.c_str(), nuv_error_code_name(opened), opened);
        return 1;
    }
    return ServeUntilDone(server, waitedSignals);
}
