/*
 * Builds the page by joining fixed roff text with sections generated on each call. Write puts the
 * header, head, description and tail around Options, Statuses and ResultCodes, which take their
 * entries from the option table and the library's names. The summary, help texts and meanings go
 * through Escape, while the fixed parts already hold roff requests and must not. Each generated
 * section starts with .SH and ends with a newline, because roff sees a request only at the start
 * of a line.
 */
#include "HostManPage.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "Host/HostOptionTable.h"
#include "nuv_stream_server.h"

namespace {

// Text as roff shows it literally: backslashes and minus signs escaped, and no
// line may start with a control character.
std::string Escape(const std::string& text) {
    // Works character by character, so a backslash added for one character is not escaped again:
    // --help becomes \-\-help.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // \& prints nothing but keeps a leading dot or quote from being read as a request. It goes in
    // after the loop, which would have escaped its backslash.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// The position is the status number: Statuses counts from 0 along this array, so the texts must
// stay in the order of the library's values.
constexpr const char* kStatusMeanings[] = {
    "Open was accepted; the camera, microphone and encoders are being set up.",
    "Waiting for a viewer on TCP port 8086 (also after a viewer sent TEARDOWN).",
    "A viewer set up both tracks; its address follows as client ADDRESS.",
    "The viewer sent PLAY; video and audio are being sent to it.",
    "The viewer sent PAUSE; PLAY resumes.",
    "The server stopped. The code says why: 100000 when it was asked to.",
};

// Looked up by code. A code the library names but this map lacks is still printed, with its name
// alone; an entry whose code has no name does not reach the page.
const std::map<int32_t, const char*> kCodeMeanings = {
    {100000, "no failure: the close was asked for"},
    {104017, "a pipeline thread failed"},
    {104500, "the server is already open"},
    {104501, "the server is already closed"},
    {104502,
     "a setting or argument was refused: neither video nor audio asked for, a listen address or profile "
     "the library does not take, a user without a password"},
    {104505, "the microphone failed or is missing (for example in use, or not permitted)"},
    {104506, "the camera failed or is missing (for example unplugged, in use, or not permitted)"},
    {104507, "no H.264 encoder"},
    {104508, "no AAC encoder"},
    {104509, "the H.264 encoder could not be set up"},
    {104510, "the AAC encoder could not be set up"},
    {104512, "a media operation failed"},
    {104513, "a network error: TCP port 8086 in use, a listen address this machine lacks, no free UDP ports"},
    {104514, "sending RTP audio failed"},
    {104516, "the video streamer failed"},
    {104517, "the audio streamer failed"},
    {104518, "the RTSP server could not start"},
};

// Ends with the DESCRIPTION heading and a newline, so that the summary Write adds next opens that
// section. As a raw string it reaches roff unchanged, which is why its minus signs are escaped by
// hand.
constexpr const char* kHead = R"(.SH NAME
nuv\-stream\-server \- serve a camera and a microphone over RTSP
.SH SYNOPSIS
.B nuv\-stream\-server
[\fIoptions\fR]
.SH DESCRIPTION
)";

// The newline right after the opening parenthesis ends the summary's line; without it the first
// sentence would run on from the summary. In these raw strings a closing parenthesis followed by a
// double quote would end the literal.
constexpr const char* kDescription = R"(
One viewer at a time connects to \fBrtsp://\fIADDRESS\fB:8086/\fR, receives an SDP with an
H.264 video track and an AAC audio track, and is sent both as RTP over UDP.
When the next viewer may connect, the server listens again.
.PP
Every status change is printed on standard output as
\fBstatus\fR \fIOLD\fR \fB\->\fR \fINEW\fR \fB(code\fR \fICODE\fB)\fR,
followed by \fBclient\fR \fIADDRESS\fR while a viewer is connected;
the first change to Listening prints the address viewers use.
A failure ends the host with \fBserver closed:\fR \fINAME\fR \fB(\fICODE\fB)\fR on standard error,
after a line starting \fBhint:\fR that names the cause and what to try
(TCP port 8086 in use and which process holds it, a \fB\-\-listen\fR address this machine lacks,
no permission for the camera or the microphone, a device in use by another program, no device).
.PP
At start the host prints the answer profile (\fBanswer profile:\fR) and who may watch
(\fBauthentication:\fR). While it serves, it prints one line for each viewer refused because another
is being served, each failed login and each address locked out after repeated failed logins, with
the peer's address; what the client sent in them is escaped (\fB\\x\fIHH\fR). Each kind has at most
5 lines in a row, then one per 2 s; the next line says how many were not shown.
)";

// Starts with a request, so it relies on ResultCodes ending its last line. In the long log path,
// \: marks places where the line may break without a hyphen.
constexpr const char* kTail = R"(.SH EXIT STATUS
.TP
.B 0
The server was closed by a signal, or \fB\-\-help\fR, \fB\-\-version\fR or \fB\-\-list\-devices\fR finished.
.TP
.B 1
Opening failed, or the server closed itself with a failure (the code is printed);
a supervisor such as systemd restarts it.
.TP
.B 2
The command line has a mistake, or \fB\-\-user\fR has no password; the error is printed on standard error.
systemd does not restart the service for it.
.SH SIGNALS
.TP
.BR SIGINT ", " SIGTERM
Close the server, print the change to Closed with code 100000, and exit with 0.
.TP
.B SIGHUP
Closes the server like \fBSIGTERM\fR, so a lost terminal ends it cleanly.
.SH FILES
.TP
.I /etc/default/nuv\-stream\-server
Options of the system service, as \fBNUV_STREAM_SERVER_OPTIONS=\fR"\fIoptions\fR".
.TP
.I ~/.config/nuvstream/env
Options of the user service, in the same form.
.TP
.I /usr/lib/systemd/system/nuv\-stream\-server.service
The system service: runs as a dynamic user in the \fBvideo\fR and \fBaudio\fR groups and
logs below \fI/var/log/nuvstream\fR.
.TP
.I /usr/lib/systemd/user/nuv\-stream\-server.service
The user service (\fBsystemctl \-\-user\fR): logs below \fI~/.local/state/log/nuvstream\fR.
.TP
.I APPDATA\fR less its last 8 characters, then \fI/Local/Packages/KORVANLABSCoLtd.KorvanTandemService_p4r8tq2nz6mke/\:LocalState/\:Korvan/\:NUVCore/\:Logs/\:NuvSdkCppLog.txt
The library's log, rolled over at 100000000 bytes with 5 files kept. The host prints its path first
(\fBlog file:\fR \fIPATH\fR) and creates its folder.
.SH ENVIRONMENT
.TP
.B APPDATA
Where the log goes: its last 8 characters are dropped and the folder above is appended.
When unset, the host sets it to \fI$XDG_DATA_HOME/nuvstream/Roaming\fR.
.TP
.B XDG_DATA_HOME
Defaults to \fI~/.local/share\fR.
.TP
.B NUV_TEST_CAMERA
The test camera's format, \fIWIDTH\fBx\fIHEIGHT\fB@\fIFPS\fR[\fB:\fIFOURCC\fR]
(default 1280x720@30).
.TP
.B NUV_TEST_CAMERA_FILE
A file of raw frames in the test camera's format (I420 for MJPG), played in a loop instead of the pattern.
.TP
.B NUV_TEST_MICROPHONE
The test microphone's format, \fIRATE\fBx\fICHANNELS\fR (default 48000x2).
.TP
.B NUV_TEST_SYNC_MARKS
\fB1\fR: the test camera flashes white and the test microphone beeps at each whole second,
so lip sync can be measured at a viewer.
.TP
.B NUV_RTSP_PASSWORD
The password for \fB\-\-user\fR when no \fB\-\-password\-file\fR is given. A service should use
\fB\-\-password\-file\fR with a systemd credential instead: its environment file is readable by everyone.
The host wipes the variable once read.
.TP
.B NUV_STREAM_SERVER_OPTIONS
Read by the systemd units only: the options they start the host with.
.SH EXAMPLES
.nf
nuv\-stream\-server \-\-source test
ffplay rtsp://127.0.0.1:8086/
sudo systemctl enable \-\-now nuv\-stream\-server
journalctl \-u nuv\-stream\-server \-f
.fi
.SH SEE ALSO
.BR ffplay (1),
.BR systemctl (1),
.BR journalctl (1)
)";

}  // namespace

// The returned text is a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* HostManPage::CodeMeaning(int32_t code) {
    const auto meaning = kCodeMeanings.find(code);
    return meaning == kCodeMeanings.end() ? nullptr : meaning->second;
}

std::string HostManPage::Write(const std::string& version) {
    // The version stands inside a quoted argument of .TH. The .nh and .ad l requests turn off
    // hyphenation and align text to the left, so option names and paths are not split or
    // stretched.
    return ".TH NUV\\-STREAM\\-SERVER 1 \"\" \"nuvstream " + Escape(version) + "\" \"User Commands\"\n.nh\n.ad l\n" +
           kHead + Escape(HostOptionTable::Summary()) + kDescription + Options() + Statuses() + ResultCodes() + kTail;
}

std::string HostManPage::Options() {
    std::string out = ".SH OPTIONS\n";
    for (const HostOptionRow& row : HostOptionTable::Rows()) {
        // .TP takes the next output line as the label and what follows as the indented text. The
        // label must therefore stay on one line: an option with alias, name and argument gives
        // "-h, --name ARGUMENT" there, and the help comes after the newline.
        out += ".TP\n";
        if (row.alias != nullptr) out += "\\fB" + Escape(row.alias) + "\\fR, ";
        out += "\\fB" + Escape(row.name) + "\\fR";
        if (row.argument != nullptr) out += " \\fI" + Escape(row.argument) + "\\fR";
        out += "\n" + Escape(row.help) + "\n";
    }
    return out;
}

std::string HostManPage::Statuses() {
    std::string out = ".SH STATUSES\n";
    int32_t status = 0;
    for (const char* meaning : kStatusMeanings) {
        // The number is printed beside the name, so the first entry ends in (0) and the sixth in
        // (5). nuv_status_name must not return null here, as a std::string is made from it.
        out += ".TP\n.B " + std::string(nuv_status_name(status)) + " (" + std::to_string(status) + ")\n" +
               Escape(meaning) + "\n";
        ++status;
    }
    return out;
}

std::vector<int32_t> HostManPage::Codes() {
    std::vector<int32_t> codes;
    // Asks the library about each number from 100000 to 104999. A code outside that range would be
    // missing from the page until the bounds are widened.
    for (int32_t code = 100000; code < 105000; ++code) {
        // The name "Unknown" is how a number without a code is recognised, so this text must match
        // the library's exactly.
        if (std::strcmp(nuv_error_code_name(code), "Unknown") != 0) codes.push_back(code);
    }
    return codes;
}

std::string HostManPage::ResultCodes() {
    std::string out = ".SH RESULT CODES\nThe code of a status change, and of the host's \\fBserver closed\\fR line.\n";
    for (const int32_t code : Codes()) {
        const char* name = nuv_error_code_name(code);
        // Uses find rather than operator[], which a const map does not offer and which would add
        // empty entries.
        const auto meaning = kCodeMeanings.find(code);
        out += ".TP\n.B " + std::to_string(code) + "\n" + name;
        // With a meaning the line reads "name: meaning"; without one it is the bare name, and the
        // newline below ends it either way.
        if (meaning != kCodeMeanings.end()) out += std::string(": ") + Escape(meaning->second);
        out += "\n";
    }
    return out;
}
