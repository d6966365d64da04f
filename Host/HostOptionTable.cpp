/*
 * Holds the command-line options as one table and derives both the lookup and the help text from
 * it, so an option added as a row appears in both. Find maps a typed name or alias to its row;
 * Format prints the rows in table order, with labels on the left and wrapped help on the right.
 * The table is constant, so the rows handed out stay valid for the whole run.
 */
#include "HostOptionTable.h"

#include <array>
#include <sstream>

namespace {

// Each row holds the name, the alias or null, the argument's placeholder or null when there is
// none, and the help. The array counts its own rows. Defaults and ranges named in the help are
// only words here: changing them changes no behaviour, so keep them in step with the code that
// applies them.
constexpr std::array kRows{
    HostOptionRow{"--no-video", nullptr, nullptr, "do not stream the camera"},
    HostOptionRow{"--no-audio", nullptr, nullptr, "do not stream the microphone"},
    HostOptionRow{"--source", nullptr, "auto|system|test",
                  "capture devices: the machine's own (system), the built-in test camera and microphone (test), "
                  "or the machine's own when it has them and the test devices otherwise (auto, default)"},
    HostOptionRow{"--user", nullptr, "NAME",
                  "ask RTSP clients for this user name and a password (Digest authentication, off by default); "
                  "the password comes from the environment variable NUV_RTSP_PASSWORD or from --password-file, "
                  "never from the command line"},
    HostOptionRow{"--password-file", nullptr, "PATH", "read the password of --user from the first line of this file"},
    HostOptionRow{"--listen", nullptr, "ADDR",
                  "accept RTSP clients on this local IPv4 or IPv6 address only, e.g. 192.168.1.20, ::1 or "
                  "fe80::1%eth0 (default: every interface, both families)"},
    HostOptionRow{"--rtsp-profile", nullptr, "exact|standard",
                  "how RTSP answers are written: the bytes the system's own remote devices expect (exact, "
                  "default), or what RFC clients and relays need (standard: GStreamer relays, live555, Go and "
                  "Rust RTSP libraries)"},
    HostOptionRow{"--tls-cert", nullptr, "PATH",
                  "speak RTSPS (RTSP over TLS 1.2 or 1.3) on the RTSP port with this PEM certificate (chain); "
                  "media then goes only over the encrypted connection; needs --tls-key"},
    HostOptionRow{"--tls-key", nullptr, "PATH", "the PEM private key of --tls-cert"},
    HostOptionRow{"--make-certificate", nullptr, "DIR",
                  "write a self-signed certificate (nuvstream.crt) and key (nuvstream.key, readable by its owner "
                  "only) for this machine's host name and addresses into DIR, print its SHA-256 fingerprint, "
                  "then exit"},
    HostOptionRow{"--list-devices", nullptr, nullptr, "list the capture devices in the order they are used, then exit"},
    HostOptionRow{"--camera", nullptr, "PATH|INDEX",
                  "the camera to stream: its position in --list-devices, its path (/dev/video2) or its listed "
                  "name (default: the first)"},
    HostOptionRow{"--microphone", nullptr, "NAME|INDEX",
                  "the microphone to stream: its position in --list-devices, its ALSA name (hw:1,0) or its listed "
                  "name (default: the first)"},
    HostOptionRow{"--size", nullptr, "WxH",
                  "the picture size (default: the camera's first format); a size the camera does not offer takes "
                  "the nearest it offers, same aspect first, or is scaled when none is near"},
    HostOptionRow{"--fps", nullptr, "N",
                  "frames per second (default: the camera's); the nearest rate the camera offers, or frames "
                  "dropped when it only offers faster ones"},
    HostOptionRow{"--bitrate", nullptr, "BITS", "video bits per second (default: 3000000)"},
    HostOptionRow{"--encoder", nullptr, "auto|x264|vaapi|v4l2m2m",
                  "the H.264 encoder: hardware ones first, then x264 (auto, default), or only the one named"},
    HostOptionRow{"--list-encoders", nullptr, nullptr,
                  "list the H.264 encoders in the order they are tried, each available or why not, then exit"},
    HostOptionRow{"--help", "-h", nullptr, "show this help"},
    HostOptionRow{"--version", nullptr, nullptr, "show the version"},
};

// Help text starts after 23 characters and lines end by 79, which leaves 56 for the words.
constexpr size_t kHelpColumn = 23;
constexpr size_t kWidth = 79;

// The alias goes first and the placeholder last, as in "-h, --help" and "--user NAME".
std::string Label(const HostOptionRow& row) {
    std::string label = row.alias != nullptr ? std::string(row.alias) + ", " + row.name : std::string(row.name);
    if (row.argument != nullptr) label += std::string(" ") + row.argument;
    return label;
}

// Appends `text` word by word, every line starting at kHelpColumn;
// `column` is where the first word goes.
void AppendWrapped(std::string& out, const std::string& text, size_t column) {
    // Extraction splits at any white space, so line breaks or double spaces in a help text come
    // out as single spaces.
    std::istringstream words(text);
    std::string word;
    bool lineEmpty = true;
    while (words >> word) {
        // The 1 is the space before the word. At column 70 a word of 8 letters ends exactly at 79
        // and stays; one of 9 moves to the next line. The first word of a line is not tested, so
        // one wider than the column overruns it instead of leaving an empty line behind.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(kHelpColumn, ' ');
            column = kHelpColumn;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            // The space is written before a word and not after it, so no line ends in one.
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    // Written even for an empty text, so each row ends its own line.
    out += '\n';
}

}  // namespace

// A view of the table, not a copy.
std::span<const HostOptionRow> HostOptionTable::Rows() { return kRows; }

// Compares whole names, so neither a shortened option nor "--fps=30" matches. The pointer leads
// into the table and must not be freed; null means that the option is unknown.
const HostOptionRow* HostOptionTable::Find(const std::string& name) {
    for (const HostOptionRow& row : kRows) {
        if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
    }
    return nullptr;
}

const char* HostOptionTable::Summary() {
    return "Serves the camera and the microphone over RTSP on TCP port 8086 until interrupted.";
}

std::string HostOptionTable::Format() {
    std::string out;
    for (const HostOptionRow& row : kRows) {
        const std::string label = "  " + Label(row);
        out += label;
        // At least two spaces between a label and its help.
        if (label.size() + 2 > kHelpColumn) {
            // A label of 22 characters or more gets a line to itself. "  --password-file PATH" has
            // exactly 22, which would leave a single space, so its help starts on the next line.
            out += "\n" + std::string(kHelpColumn, ' ');
        } else {
            // "  --user NAME" has 13 characters and gets 10 spaces.
            out += std::string(kHelpColumn - label.size(), ' ');
        }
        // Both branches leave the output at kHelpColumn, which is the starting column
        // AppendWrapped has to be told.
        AppendWrapped(out, row.help, kHelpColumn);
    }
    return out;
}
