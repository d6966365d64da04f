/*
 * Picks one line of advice from a result code and, for network, camera and microphone codes, from
 * the errno behind it too. Line is the way in: it hands those codes to NetworkLine or DeviceLine
 * and answers the others with fixed text. PortHolder works one step earlier, cutting a process
 * name and pid out of ss output so that the caller can put them into the facts before asking for
 * the line. Nothing is kept between calls.
 */
#include "FailureHint.h"

#include <cerrno>
#include <cstring>

namespace {

// Result codes that Line tells apart. A code without a case there still gets an answer, from the
// default branch.
constexpr int32_t kRunnerFailed = 104017;
constexpr int32_t kInvalidParameter = 104502;
constexpr int32_t kMicrophoneError = 104505;
constexpr int32_t kCameraError = 104506;
constexpr int32_t kH264NotAvailable = 104507;
constexpr int32_t kAacNotAvailable = 104508;
constexpr int32_t kH264SetupFailed = 104509;
constexpr int32_t kAacSetupFailed = 104510;
constexpr int32_t kMediaError = 104512;
constexpr int32_t kNetworkError = 104513;
constexpr int32_t kRtpAudioError = 104514;
constexpr int32_t kVideoStreamerError = 104516;
constexpr int32_t kAudioStreamerError = 104517;
constexpr int32_t kRtspStartFailed = 104518;

// The separator depends on whether anything has been written yet, so {"a", "b"} gives "a, b" and
// an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

bool IsPermission(int error) { return error == EACCES || error == EPERM; }

// Zero means that no errno is known. It needs its own words because strerror(0) would report
// success in the middle of a failure line.
std::string ErrorText(int error) { return error != 0 ? std::strerror(error) : "no system error known"; }

}  // namespace

std::string FailureHint::Line(const FailureFacts& facts) {
    // Codes that share advice share a case. The default takes any remaining code, so the result is
    // never empty.
    switch (facts.code) {
        case kNetworkError: return NetworkLine(facts);
        case kCameraError: return DeviceLine(facts, true);
        case kMicrophoneError: return DeviceLine(facts, false);
        case kInvalidParameter:
            return "hint: a setting was refused; check the options against nuv-stream-server --help";
        case kH264NotAvailable:
        case kH264SetupFailed:
            return "hint: the H.264 encoder could not be used; install Debian's libavcodec with libx264 "
                   "(scripts/install-deps.sh), or use --no-video to serve the microphone only";
        case kAacNotAvailable:
        case kAacSetupFailed:
            return "hint: the AAC encoder could not be used; install Debian's libavcodec "
                   "(scripts/install-deps.sh), or use --no-audio to serve the camera only";
        case kVideoStreamerError:
            return "hint: the video pipeline failed; --source test tells a camera fault from an encoder fault, "
                   "--no-video serves the microphone only";
        case kAudioStreamerError:
        case kRtpAudioError:
            return "hint: the audio pipeline failed; --source test tells a microphone fault from an encoder "
                   "fault, --no-audio serves the camera only";
        case kRunnerFailed:
        case kMediaError:
            return "hint: a pipeline step failed; the log file names it; --source test tells a device fault "
                   "from an encoder fault";
        case kRtspStartFailed: return "hint: the RTSP server could not start; the log file says why (ERROR lines)";
        default: return "hint: the log file has the details (ERROR lines); man nuv-stream-server explains the code";
    }
}

std::string FailureHint::NetworkLine(const FailureFacts& facts) {
    const bool rtspPort = facts.subject.size() > 5 && facts.subject.ends_with(":8086");
    if (facts.systemError == EADDRINUSE && rtspPort) {
        const std::string holder = facts.portHolder.empty()
                                       ? "another program (as root, ss -tlnp 'sport = :8086' names it)"
                                       : facts.portHolder;
        return "hint: TCP port 8086 (" + facts.subject + ") is in use by " + holder +
               "; stop it (another nuv-stream-server? systemctl stop nuv-stream-server), or serve on another "
               "local address with --listen";
    }
    // The RTSP port was dealt with above, so an address still in use here is put down to the UDP
    // ports for RTP. Swapping the two tests would give this advice for a busy port 8086 as well.
    if (facts.systemError == EADDRINUSE) {
        return "hint: no free pair of UDP ports for RTP was found; free some UDP ports, or play over TCP "
               "(ffplay -rtsp_transport tcp), which needs none";
    }
    if (facts.systemError == EADDRNOTAVAIL) {
        // The user's own --listen text is quoted when there is one, so that the hint shows what
        // was typed; the subject stands in otherwise.
        const std::string address = facts.listenAddress.empty() ? facts.subject : facts.listenAddress;
        const std::string known =
            facts.localAddresses.empty() ? "" : " (its addresses: " + Joined(facts.localAddresses) + ")";
        return "hint: --listen " + address + " is not an address of this machine" + known +
               "; give one of its own, or leave --listen out to listen on every interface";
    }
    if (IsPermission(facts.systemError)) {
        return "hint: the system refused the socket (" + ErrorText(facts.systemError) +
               "); a firewall or security policy may forbid it";
    }
    // Everything else ends here, including an errno of 0, which ErrorText words as unknown. The
    // subject is added only when there is one, to avoid a dangling comma.
    return "hint: a network call failed (" + ErrorText(facts.systemError) +
           (facts.subject.empty() ? "" : ", " + facts.subject) + "); the log file has the details";
}

std::string FailureHint::DeviceLine(const FailureFacts& facts, bool camera) {
    const std::string device = camera ? "camera" : "microphone";
    const std::string node = facts.subject.empty() ? "" : " " + facts.subject;
    const std::string without =
        camera ? "--no-video to serve the microphone only" : "--no-audio to serve the camera only";
    // These are the groups that own the camera and sound device nodes on Debian, so the word goes
    // straight into the usermod command.
    const std::string group = camera ? "video" : "audio";
    // Tested before any errno: group membership and other programs holding a device mean nothing
    // for the built-in test devices, and advising --source test would be pointless when it is
    // already in use.
    if (facts.testDevices) {
        return "hint: the built-in test " + device + " failed; the log file has the details (ERROR lines)";
    }
    if (IsPermission(facts.systemError)) {
        return "hint: no permission to open the " + device + node + "; add your user to the " + group +
               " group (usermod -aG " + group + " $USER, then log in again), or use --source test";
    }
    if (facts.systemError == EBUSY) {
        return "hint: the " + device + node + " is in use by another program" +
               (camera ? std::string(" (fuser -v /dev/video*)") : std::string(" (fuser -v /dev/snd/*)")) +
               "; close it, or use " + without;
    }
    // Any other errno, 0 included, is reported as no usable device being found.
    return "hint: no usable " + device +
           " was found (--source system); use --source test for the built-in "
           "test camera and microphone, or " +
           without;
}

std::string FailureHint::PortHolder(const std::string& ssOutput) {
    // Reads the first users entry of the ss output. For example, users:(("python3",pid=812,fd=3))
    // gives "python3 (pid 812)". Without such an entry, or without the closing quote, the result
    // is empty and NetworkLine falls back to its general wording.
    const size_t users = ssOutput.find("users:((\"");
    if (users == std::string::npos) return "";
    // The marker searched for is nine characters long, ending with the quote that opens the name.
    const size_t nameStart = users + 9;
    const size_t nameEnd = ssOutput.find('"', nameStart);
    if (nameEnd == std::string::npos) return "";
    std::string holder = ssOutput.substr(nameStart, nameEnd - nameStart);
    // A process chooses its own name: nothing of it may steer the terminal.
    for (char& c : holder) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    }
    // The search starts after the name, so a process that has "pid=" in its name cannot pass that
    // off as its pid.
    const size_t pid = ssOutput.find("pid=", nameEnd);
    if (pid != std::string::npos) {
        // If the digits run to the end of the text, digitsEnd is npos and the length becomes huge;
        // substr cuts it at the end of the string.
        const size_t digitsEnd = ssOutput.find_first_not_of("0123456789", pid + 4);
        holder += " (pid " + ssOutput.substr(pid + 4, digitsEnd - pid - 4) + ")";
    }
    return holder;
}
