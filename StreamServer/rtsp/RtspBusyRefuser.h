// Connections that arrive while a client is being served: each is accepted,
// its first request is answered "503 Service Unavailable" with its CSeq, and
// it is closed, and the host is told (HostNotice::ViewerBusy). A newcomer that sends nothing is closed after
// kRequestWaitMs; at most kMaxPending wait at once (the oldest goes first). Lives on the RTSP server thread; no other
// thread touches it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "Platform/Net/Socket.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspFramer.h"

class RtspBusyRefuser {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxPending = 8;
    static constexpr int kRequestWaitMs = 2000;
    static constexpr const char* kStatus = "503 Service Unavailable";

    // The answer to one refused message: status line, Server line, its CSeq
    // line when it had a valid one, empty line.
    static std::string Answer(const RtspFramer::Message& message);

    // Where the refusals are logged; none: not logged. Set before use.
    void SetLog(RtspExchangeLog* exchangeLog) { log = exchangeLog; }
    // On an encrypted port: a newcomer is logged and closed at once, since
    // its refusal could only go out in plain text. Set before use.
    void CloseNewcomersAtOnce() { closeAtOnce = true; }
    // Accepts one connection waiting on the listening socket; logs its address.
    void Accept(SOCKET listenFd);
    // A connection already accepted, whose next request is refused; address:
    // the peer's IP; framer: the bytes it sent that were not answered yet.
    void Adopt(Socket socket, std::string address, RtspFramer framer, Clock::time_point deadline);
    // One poll entry per waiting newcomer, appended to fds.
    void AddPollEntries(std::vector<pollfd>* fds) const;
    // Reads the newcomers that poll found ready (their entries start at
    // fds[first]), answers and closes those whose first request is whole, and
    // closes those past their time.
    void Serve(const std::vector<pollfd>& fds, size_t first, Clock::time_point now);
    // Milliseconds until the earliest newcomer's time is up; `limit` when none is sooner.
    int MillisecondsToNextDeadline(Clock::time_point now, int limit) const;
    size_t Pending() const { return pending.size(); }
    void CloseAll() { pending.clear(); }

private:
    struct Newcomer {
        Socket socket;
        std::string address;  // the peer's IP, for the host's notice
        RtspFramer framer;
        Clock::time_point deadline;
    };
    // False when the newcomer is done with (answered, gone or failed).
    bool ReadAndAnswer(Newcomer& newcomer);
    // True when a whole request it sent was answered.
    bool Answered(Newcomer& newcomer) const;

    std::deque<Newcomer> pending;
    bool closeAtOnce = false;
    RtspExchangeLog* log = nullptr;
};
