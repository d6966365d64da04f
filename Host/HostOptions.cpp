/*
 * Turns the command line into one HostOptions value, or into one that holds only an error message.
 * Parse walks the arguments through ParseOne, which checks a name against the option table and
 * then tries the media options, the flags and the text options in turn. They share one index,
 * which moves forward when a value is taken from the following argument. Rules that join several
 * options wait for the end, so options may come in any order. A step that returns false has put
 * its reason in error first.
 */
#include "HostOptions.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <utility>

#include "HostOptionTable.h"

// An option given twice keeps the later value: --fps 30 --fps 60 ends with 60. The first mistake
// ends the walk.
HostOptions HostOptions::Parse(const std::vector<std::string>& args) {
    HostOptions options;
    for (size_t index = 0; index < args.size(); ++index) {
        if (!options.ParseOne(args, index)) {
            // The message is copied out first, because assigning a fresh HostOptions clears error
            // along with the half-read fields.
            const std::string error = options.error;
            options = HostOptions();
            options.error = error;
            return options;
        }
    }
    // Having both tracks off is a mistake only when the run would serve; help, listings and
    // certificate making need neither.
    if (!options.showHelp && !options.showVersion && !options.listDevices && !options.listEncoders &&
        options.makeCertificateFolder.empty() && !options.streamVideo && !options.streamAudio) {
        // The reset empties listenAddress too, so CheckValues below leaves this message alone and
        // returns false because of it.
        options = HostOptions();
        options.error = "--no-video and --no-audio together leave nothing to stream";
    }
    if (!options.CheckValues()) {
        const std::string error = options.error;
        options = HostOptions();
        options.error = error;
    }
    return options;
}

// Reads the option at index. If its value is a separate argument, index is left on that value and
// Parse's loop steps past it: for --fps 30 at 0 and 1, the next option read is at 2.
bool HostOptions::ParseOne(const std::vector<std::string>& args, size_t& index) {
    const std::string& arg = args[index];
    // Tested before the table lookup so that the refusal can say what to use instead.
    // --password-file matches neither test, and the message does not repeat the password.
    if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
        error =
            "--password is not taken: the command line is visible to every user (ps); "
            "set NUV_RTSP_PASSWORD or use --password-file PATH";
        return false;
    }
    // Only what the table lists is an option, so --help and the man page name every one.
    if (HostOptionTable::Find(arg.substr(0, arg.find('='))) == nullptr) {
        error = "unknown option '" + arg + "'";
        return false;
    }
    // The return value alone cannot tell "not a media option" from "read correctly", as both give
    // true; handled tells them apart.
    bool handled = false;
    const bool parsed = ParseMediaOption(args, index, &handled);
    if (handled) return parsed;
    if (arg == "--no-video") {
        streamVideo = false;
    } else if (arg == "--no-audio") {
        streamAudio = false;
    } else if (arg == "--help" || arg == "-h") {
        showHelp = true;
    } else if (arg == "--version") {
        showVersion = true;
    } else if (arg == "--list-devices") {
        listDevices = true;
    } else if (arg.rfind("--rtsp-profile", 0) == 0) {
        std::string value;
        // The && keeps SetRtspProfile from running without a value, which would replace
        // TakeValue's message.
        return TakeValue(args, index, "--rtsp-profile", value) && SetRtspProfile(value);
    } else if (arg.rfind("--source=", 0) == 0) {
        // "--source=" is 9 characters long, so --source=test passes "test". An empty rest is
        // refused by SetSource.
        return SetSource(arg.substr(9));
    } else if (arg == "--source") {
        if (index + 1 >= args.size()) {
            error = "--source needs a value: auto, system or test";
            return false;
        }
        return SetSource(args[++index]);
    } else {
        // A flag written with a value, such as --no-video=1, fails the exact comparisons above and
        // is refused here as unknown.
        return ParseTextOption(args, index);
    }
    return true;
}

// Each row points at a field of this object, so TakeValue writes straight into it and a new text
// option needs one more row.
bool HostOptions::ParseTextOption(const std::vector<std::string>& args, size_t& index) {
    // Options whose value is kept as it is written.
    const std::pair<const char*, std::string*> texts[] = {
        {"--user", &user},
        {"--password-file", &passwordFile},
        {"--listen", &listenAddress},
        {"--tls-cert", &tlsCertificate},
        {"--tls-key", &tlsKey},
        {"--make-certificate", &makeCertificateFolder},
    };
    const std::string name = args[index].substr(0, args[index].find('='));
    for (const auto& [option, target] : texts) {
        if (name == option) return TakeValue(args, index, name, *target);
    }
    error = "unknown option '" + args[index] + "'";
    return false;
}

bool HostOptions::ParseMediaOption(const std::vector<std::string>& args, size_t& index, bool* handled) {
    // Without an "=" find gives npos, and substr then keeps the whole argument as the name.
    const std::string name = args[index].substr(0, args[index].find('='));
    *handled = true;
    std::string value;
    if (name == "--list-encoders") {
        // --list-encoders takes no value. With one, it is passed on as not handled and
        // ParseTextOption refuses it; Parse's reset then drops the flag set below.
        if (args[index] != name) *handled = false;
        listEncoders = true;
        return true;
    }
    if (name == "--camera") return TakeValue(args, index, name, camera);
    if (name == "--microphone") return TakeValue(args, index, name, microphone);
    if (name == "--size") return TakeValue(args, index, name, value) && SetSize(value);
    if (name == "--fps") return TakeValue(args, index, name, value) && SetNumber(name, value, 1, kMaxFps, fps);
    if (name == "--bitrate")
        return TakeValue(args, index, name, value) && SetNumber(name, value, kMinBitRate, kMaxBitRate, bitRate);
    if (name == "--encoder") {
        // The text is stored before it is checked; a wrong one does not outlive Parse's reset.
        if (!TakeValue(args, index, name, encoder)) return false;
        if (encoder == "auto" || encoder == "x264" || encoder == "vaapi" || encoder == "v4l2m2m") return true;
        error = "unknown encoder '" + encoder + "' (use auto, x264, vaapi or v4l2m2m)";
        return false;
    }
    *handled = false;
    return true;
}

bool HostOptions::SetNumber(const std::string& name, const std::string& value, int minimum, int maximum, int& target) {
    // At most 10 digits and no sign: the largest, 9999999999, fits a long long, so stoll cannot
    // throw. The range check then comes before the narrowing to int.
    const bool digits =
        !value.empty() && value.size() <= 10 && value.find_first_not_of("0123456789") == std::string::npos;
    // Text that is not a number becomes -1 and fails the range check, which relies on minimum
    // being 0 or more.
    const long long number = digits ? std::stoll(value) : -1;
    if (number < minimum || number > maximum) {
        error = name + " takes a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                ", not '" + value + "'";
        return false;
    }
    target = static_cast<int>(number);
    return true;
}

bool HostOptions::SetSize(const std::string& value) {
    // Splits at the first "x": 1280x720 gives 1280 and 720, while 1280x720x2 leaves "720x2", which
    // SetNumber refuses.
    const size_t cross = value.find('x');
    if (cross == std::string::npos) {
        error = "--size takes WIDTHxHEIGHT, for example 1280x720, not '" + value + "'";
        return false;
    }
    if (!SetNumber("--size width", value.substr(0, cross), 2, kMaxDimension, width) ||
        !SetNumber("--size height", value.substr(cross + 1), 2, kMaxDimension, height))
        return false;
    // 4:2:0 stores colour at half the width and half the height, so 1279x720 is refused although
    // both numbers are in range.
    if (width % 2 != 0 || height % 2 != 0) {
        error = "--size takes an even width and height (4:2:0 pictures), not '" + value + "'";
        return false;
    }
    return true;
}

// 0 can stand for "not given" because SetNumber's minimums here are 1, 2 and 16000, and empty can
// because TakeValue refuses empty values.
bool HostOptions::ChoosesMedia() const {
    return !camera.empty() || !microphone.empty() || width != 0 || fps != 0 || bitRate != 0 || !encoder.empty();
}

bool HostOptions::SetSource(const std::string& value) {
    if (value == "auto") {
        source = Source::Auto;
    } else if (value == "system") {
        source = Source::System;
    } else if (value == "test") {
        source = Source::Test;
    } else {
        error = "unknown source '" + value + "' (use auto, system or test)";
        return false;
    }
    return true;
}

bool HostOptions::TakeValue(const std::vector<std::string>& args, size_t& index, const std::string& name,
                            std::string& target) {
    const std::string& arg = args[index];
    // A longer argument is the "name=value" form: --user=ann has 10 characters against 6, and
    // substr(7) gives "ann".
    if (arg.size() > name.size()) {
        target = arg.substr(name.size() + 1);  // the table lookup saw "name=" here
    } else if (index + 1 < args.size()) {
        // The next argument is taken as it stands, even if it begins with dashes.
        target = args[++index];
    } else {
        error = name + " needs a value";
        return false;
    }
    if (target.empty()) {
        error = name + " needs a value";
        return false;
    }
    return true;
}

// Why --listen cannot take the text; empty when it can (the library checks
// again, interface broadcast addresses included).
std::string HostOptions::ListenAddressError(const std::string& text) {
    in_addr v4{};
    // inet_pton gives the address in network byte order, hence htonl on the constant, and ntohl
    // for IN_MULTICAST, which expects host order.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        if (v4.s_addr == htonl(INADDR_BROADCAST)) return "--listen " + text + " is a broadcast address";
        if (IN_MULTICAST(ntohl(v4.s_addr))) return "--listen " + text + " is a multicast address";
        return "";
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // AI_NUMERICHOST rules out a name lookup. getaddrinfo is used because, unlike inet_pton, it
    // accepts a zone such as %eth0 and fills sin6_scope_id.
    if (text.find(':') == std::string::npos || ::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) {
        return "--listen takes a numeric IPv4 or IPv6 address (fe80::1%eth0 for a link-local one), not '" + text + "'";
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    // Both answers are worked out before freeaddrinfo, since v6 points into the list it releases.
    const bool multicast = IN6_IS_ADDR_MULTICAST(&v6->sin6_addr);
    const bool unscoped = IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && v6->sin6_scope_id == 0;
    ::freeaddrinfo(found);
    if (multicast) return "--listen " + text + " is a multicast address";
    if (unscoped) return "--listen " + text + " is link-local: name its interface, as in " + text + "%eth0";
    return "";
}

bool HostOptions::CheckValues() {
    if (!listenAddress.empty()) error = ListenAddressError(listenAddress);
    if (!error.empty()) return false;
    if (!passwordFile.empty() && user.empty()) {
        error = "--password-file needs --user NAME";
        return false;
    }
    // The two sides differ when exactly one of the paths was given; both or neither is fine.
    if (tlsCertificate.empty() != tlsKey.empty()) {
        error = tlsKey.empty() ? "--tls-cert needs --tls-key PATH" : "--tls-key needs --tls-cert PATH";
        return false;
    }
    return true;
}

bool HostOptions::SetRtspProfile(const std::string& value) {
    if (value == "exact") {
        rtspProfile = RtspProfile::Exact;
    } else if (value == "standard") {
        rtspProfile = RtspProfile::Standard;
    } else {
        error = "unknown RTSP profile '" + value + "' (use exact or standard)";
        return false;
    }
    return true;
}

const char* HostOptions::SourceName(Source value) {
    switch (value) {
        case Source::Auto: return "auto";
        case Source::System: return "system";
        case Source::Test: return "test";
    }
    // Reached only by a value outside the enumeration.
    return "auto";
}

std::string HostOptions::Usage(const std::string& program) {
    return "Usage: " + program + " [options]\n" + HostOptionTable::Summary() + "\n\n" + HostOptionTable::Format();
}
