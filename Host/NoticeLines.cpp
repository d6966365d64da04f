/*
 * Words the notices and limits how many of each kind are shown. Line settles the kind's budget
 * under the mutex, either counting the notice as held back or spending a token. Text then builds
 * the wording outside the lock.
 */
#include "NoticeLines.h"

#include <algorithm>

namespace {

// These values must match HostNotice::Kind, whose numbers arrive here unchanged.
constexpr int32_t kViewerBusy = 1;
constexpr int32_t kLoginFailed = 2;
constexpr int32_t kLockedOut = 3;

}  // namespace

std::string NoticeLines::Text(int32_t kind, const std::string& address, const std::string& detail, bool tls) {
    switch (kind) {
        case kViewerBusy:
            // The 503 is plain RTSP: over TLS the connection is only closed.
            return "viewer " + address + (detail.empty() ? "" : " (\"" + detail + "\")") +
                   (tls ? " refused (closed unanswered over TLS)" : " refused (503)") +
                   ": another viewer is being served, one at a time";
        case kLoginFailed:
            return "login failed from " + address + (detail.empty() ? "" : " as user \"" + detail + "\"");
        case kLockedOut:
            return "locked out: " + address + " after repeated failed logins" +
                   (detail.empty() ? "" : " (the last as user \"" + detail + "\")");
        default: return "notice " + std::to_string(kind) + " from " + address;
    }
}

std::optional<std::string> NoticeLines::Line(int32_t kind, const std::string& address, const std::string& detail,
                                             Clock::time_point now) {
    // Kinds outside 1 to 3 share slot 0, so kinds 7 and 9 draw on the same tokens.
    const size_t index = kind > 0 && static_cast<size_t>(kind) < kKinds ? static_cast<size_t>(kind) : 0;
    int held = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Budget& budget = budgets.at(index);
        if (!budget.started) {
            budget.started = true;
            budget.refilled = now;
        }
        // Tokens come in fractions: at 2 s per token, an empty budget with a notice every 0.5 s
        // gains 0.25 each time and lets the fourth one through.
        const double earned = std::chrono::duration<double>(now - budget.refilled) / kRefill;
        budget.tokens = std::min<double>(kBurst, budget.tokens + earned);
        budget.refilled = now;
        if (budget.tokens < 1.0) {
            ++budget.held;
            return std::nullopt;
        }
        budget.tokens -= 1.0;
        held = budget.held;
        budget.held = 0;
    }
    std::string line = Text(kind, address, detail, tls);
    if (held > 0) line += " (" + std::to_string(held) + " more like it not shown)";
    return line;
}
