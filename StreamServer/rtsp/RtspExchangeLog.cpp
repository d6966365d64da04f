/*
 * Turns the events of RTSP connections into bounded log lines and host notices. Requests and
 * answers go through Dump, which charges the connection's Budget first and the shared per-second
 * limit second; failed logins go through LoginFailed, which has a limit of its own. Refused
 * viewers and connection events have separate limits too, so a flood of one kind does not use up
 * the lines of another. The count of lines a limit held back is added to the next line it lets
 * through.
 */
#include "StreamServer/rtsp/RtspExchangeLog.h"

#include <chrono>

#include "Logging/HostNotice.h"
#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtsp/DigestAuthorization.h"
#include "StreamServer/rtsp/RtspRequest.h"

namespace {

constexpr const char* kFunction = "RtspServerRunner::ProcessRequirement";

// "; 12 similar lines left out" when a limit held lines back.
std::string LeftOut(uint64_t suppressed) {
    if (suppressed == 0) return "";
    // uint64_t is unsigned long on some platforms, so the cast makes it match %llu.
    return stringf("; %llu similar lines left out", static_cast<unsigned long long>(suppressed));
}

// The user name a refused login gave, printable, for the host's notice; its
// response and nonce stay out.
std::string AttemptedUser(std::string_view request) {
    const std::optional<std::string_view> value = RtspRequest::FindHeader(request, "Authorization");
    // Without the header, or without a user name in it, the name is empty and the notice is posted
    // all the same.
    if (!value) return "";
    const DigestAuthorization authorization = DigestAuthorization::Parse(*value);
    return authorization.username ? HostNotice::Printable(*authorization.username) : "";
}

}  // namespace

void RtspExchangeLog::Dump(Budget& budget, const char* title, std::string_view text, int64_t nowMs) {
    if (budget.dumps > kDumpsPerConnection) return;
    // Dumps 1 to 40 go on to the limit below; the 41st writes the one closing line, and later ones
    // stop at the check above with the count resting at 41. A dump that the per-second limit then
    // holds back has still used its place.
    if (++budget.dumps > kDumpsPerConnection) {
        NUV_LOG_DEBUG("Further requests and answers of this RTSP connection are not logged", kFunction);
        return;
    }
    const LogRateLimit::Pass pass = dumps.Take(nowMs);
    if (!pass.write) return;
    // The count is added after the text has been cut, so a long request cannot push it off the
    // line.
    NUV_LOG_DEBUG(stringf("%s: %s%s", title, LogSafeText::EscapeBounded(text, kMaxDumpBytes).c_str(),
                          LeftOut(pass.suppressed).c_str()),
                  kFunction);
}

// A request refused for a reason other than its login uses two dumps, one for the text and one for
// the reason. A login's reason is left to LoginFailed, so it is not logged twice.
void RtspExchangeLog::Request(Budget& budget, const RtspRequestProcessor::Outcome& outcome, std::string_view message,
                              const std::string& clientIp, int64_t nowMs) {
    Dump(budget, "RTSP request received", outcome.request, nowMs);
    if (outcome.refusedReason && !outcome.authenticationFailed && !outcome.refusedWhileLocked) {
        Dump(budget, "RTSP request refused", outcome.refusedReason, nowMs);
    }
    if (outcome.authenticationFailed || outcome.refusedWhileLocked) LoginFailed(outcome, message, clientIp, nowMs);
}

void RtspExchangeLog::LoginFailed(const RtspRequestProcessor::Outcome& outcome, std::string_view message,
                                  const std::string& clientIp, int64_t nowMs) {
    const RtspLoginThrottle::Failure& throttled = outcome.throttled;
    const int lockoutS = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(throttled.lockout).count());
    // Checked before failures.Take, so this line can neither be held back by a burst of failures
    // nor use up one of their places. A later lock-out of the same address falls through to the
    // cases below.
    if (throttled.lockedOut && throttled.firstLockout) {
        // The first lock-out of an address always has its line; later ones are in the summaries.
        NUV_LOG_INFO(stringf("RTSP client %s locked out for %d s after %d failed logins", clientIp.c_str(), lockoutS,
                             RtspLoginThrottle::kMaxFailures),
                     kFunction);
        HostNotice::Post(HostNotice::Kind::LockedOut, clientIp, AttemptedUser(message));
        return;
    }
    if (outcome.refusedWhileLocked) return;  // counted by the throttle's summary
    const LogRateLimit::Pass pass = failures.Take(nowMs);
    // The notice shares the line's limit: a failure whose line is held back posts none.
    if (!pass.write) return;
    // The peer, never what it sent: its response is as good as a password to a guesser.
    NUV_LOG_INFO(stringf("RTSP authentication failed from %s (%s)%s%s", clientIp.c_str(), outcome.refusedReason,
                         outcome.result == ConnectionClosed ? "; too many failures, closing the connection" : "",
                         LeftOut(pass.suppressed).c_str()),
                 kFunction);
    HostNotice::Post(HostNotice::Kind::LoginFailed, clientIp, AttemptedUser(message));
}

// Answers draw on the same budget as requests: 20 plain requests with one answer each use up the
// 40 dumps.
void RtspExchangeLog::Response(Budget& budget, std::string_view response, int64_t nowMs) {
    Dump(budget, "RTSP response sent", response, nowMs);
}

void RtspExchangeLog::ViewerRefused(const std::string& address, unsigned port, int64_t nowMs) {
    const LogRateLimit::Pass pass = refusedViewers.Take(nowMs);
    if (!pass.write) return;
    NUV_LOG_INFO(stringf("RTSP connection from %s:%u refused: another client is being served%s", address.c_str(), port,
                         LeftOut(pass.suppressed).c_str()),
                 "RtspBusyRefuser::Accept");
}

void RtspExchangeLog::Connection(const std::string& text, int64_t nowMs) {
    const LogRateLimit::Pass pass = connections.Take(nowMs);
    if (!pass.write) return;
    NUV_LOG_DEBUG(text + LeftOut(pass.suppressed), "RtspServerRunner::WaitForConnection");
}

void RtspExchangeLog::Summary(RtspLoginThrottle& throttle, RtspLoginThrottle::TimePoint now) {
    const std::optional<RtspLoginThrottle::Summary> summary = throttle.TakeSummary(now);
    // Most calls find nothing due and write nothing, so the accept loop can call this on each
    // pass.
    if (!summary) return;
    NUV_LOG_INFO(stringf("RTSP logins in the last minute or more: %llu lock-outs, %llu attempts refused from "
                         "locked-out addresses; %zu addresses locked out now",
                         static_cast<unsigned long long>(summary->lockouts),
                         static_cast<unsigned long long>(summary->refusedAttempts), summary->lockedAddresses),
                 kFunction);
}
