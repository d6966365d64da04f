#include "StreamServer/rtsp/RtspLoginThrottle.h"

#include <algorithm>

bool RtspLoginThrottle::Refuses(const std::string& address, TimePoint now) {
    const auto found = entries.find(address);
    if (found == entries.end() || !IsLocked(found->second, now)) return false;
    ++pending.refusedAttempts;
    return true;
}

RtspLoginThrottle::Failure RtspLoginThrottle::NoteFailure(const std::string& address, TimePoint now) {
    Failure result;
    result.delay = GlobalDelay(now);
    auto found = entries.find(address);
    if (found == entries.end()) {
        if (entries.size() >= kMaxAddresses) Evict(now);
        found = entries.emplace(address, Entry{}).first;
    }
    Entry& entry = found->second;
    if (IsSpent(entry, now)) entry = Entry{};  // quiet long enough: starts afresh
    if (IsLocked(entry, now)) return result;   // not checked: nothing more to count
    entry.failures.push_back(now);
    if (entry.failures.size() > static_cast<size_t>(kMaxFailures)) entry.failures.pop_front();
    // A lock-out that ended leaves its failures in the window: the next one
    // locks the address again, for twice as long.
    const bool tooMany =
        entry.failures.size() == static_cast<size_t>(kMaxFailures) && now - entry.failures.front() <= kFailureWindow;
    if (!tooMany) return result;
    result.lockedOut = true;
    result.firstLockout = entry.lockouts == 0;
    result.lockout = LockoutAfter(entry.lockouts);
    entry.lockouts = std::min(entry.lockouts + 1, 32);
    entry.lockedUntil = now + result.lockout;
    ++pending.lockouts;
    return result;
}

RtspLoginThrottle::Duration RtspLoginThrottle::LockoutAfter(int lockouts) const {
    Duration lockout = firstLockout;
    for (int i = 0; i < lockouts && lockout < kMaxLockout; ++i) lockout *= 2;
    return std::min<Duration>(lockout, kMaxLockout);
}

RtspLoginThrottle::Duration RtspLoginThrottle::GlobalDelay(TimePoint now) {
    const bool overloaded =
        recentFailures.size() == static_cast<size_t>(kGlobalFailures) && now - recentFailures.front() <= kGlobalWindow;
    recentFailures.push_back(now);
    if (recentFailures.size() > static_cast<size_t>(kGlobalFailures)) recentFailures.pop_front();
    return overloaded ? Duration(kOverloadDelay) : Duration::zero();
}

bool RtspLoginThrottle::IsSpent(const Entry& entry, TimePoint now) const {
    if (IsLocked(entry, now)) return false;
    // Its back-off level is kept while its failures still count.
    return entry.failures.empty() || now - entry.failures.back() > kFailureWindow + kMaxLockout;
}

void RtspLoginThrottle::Evict(TimePoint now) {
    std::erase_if(entries, [this, now](const auto& item) { return IsSpent(item.second, now); });
    if (entries.size() < kMaxAddresses) return;
    // All still matter: the one that is free soonest goes, so the addresses
    // locked the longest stay locked.
    const auto freeAt = [](const Entry& entry) {
        return std::max(entry.lockedUntil, entry.failures.empty() ? TimePoint{} : entry.failures.back());
    };
    const auto first = std::min_element(entries.begin(), entries.end(), [&freeAt](const auto& a, const auto& b) {
        return freeAt(a.second) < freeAt(b.second);
    });
    entries.erase(first);
}

std::optional<RtspLoginThrottle::Summary> RtspLoginThrottle::TakeSummary(TimePoint now) {
    if (pending.lockouts == 0 && pending.refusedAttempts == 0) return std::nullopt;
    // The first events of a quiet server have their own lines: the interval starts with them.
    if (!lastSummary) lastSummary = now;
    if (now - *lastSummary < kSummaryInterval) return std::nullopt;
    Summary summary = pending;
    summary.lockedAddresses = static_cast<size_t>(std::count_if(
        entries.begin(), entries.end(), [this, now](const auto& item) { return IsLocked(item.second, now); }));
    pending = {};
    lastSummary = now;
    return summary;
}
