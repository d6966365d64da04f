// Slows password guessing. Per client address: after kMaxFailures failed
// logins within kFailureWindow the address is locked out, its attempts
// refused without being checked, for a back-off that starts at kFirstLockout
// and doubles with each further lock-out up to kMaxLockout; a success clears
// the address. Over all addresses: once kGlobalFailures checked failures fell
// within kGlobalWindow, the answer to each further failure is held back by
// kOverloadDelay, so a crowd of addresses is slowed without anyone being
// locked out by it. Keeps at most kMaxAddresses addresses. Pure: the time is
// handed in. Lives on the RTSP server thread; not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

class RtspLoginThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::minutes kFailureWindow{10};
    static constexpr std::chrono::seconds kFirstLockout{30};
    static constexpr std::chrono::minutes kMaxLockout{15};
    static constexpr int kGlobalFailures = 30;
    static constexpr std::chrono::minutes kGlobalWindow{1};
    static constexpr std::chrono::seconds kOverloadDelay{2};
    static constexpr std::chrono::minutes kSummaryInterval{1};
    static constexpr size_t kMaxAddresses = 1024;

    struct Failure {
        // The address is locked out from now on, for lockout.
        bool lockedOut = false;
        // Its first lock-out since it was last cleared or forgotten.
        bool firstLockout = false;
        Duration lockout{};
        // How long the answer to this failure is to be held back.
        Duration delay{};
    };
    // What happened since the last summary.
    struct Summary {
        size_t lockedAddresses = 0;
        uint64_t lockouts = 0;
        uint64_t refusedAttempts = 0;
    };

    // firstLockout: kFirstLockout, or a shorter one for tests.
    explicit RtspLoginThrottle(Duration firstLockout = kFirstLockout) : firstLockout(firstLockout) {}

    // True while the address is locked out; counts the refused attempt.
    bool Refuses(const std::string& address, TimePoint now);
    Failure NoteFailure(const std::string& address, TimePoint now);
    void NoteSuccess(const std::string& address) { entries.erase(address); }
    // At most once per kSummaryInterval, and only when anything was refused
    // or locked out since the last one.
    std::optional<Summary> TakeSummary(TimePoint now);
    size_t TrackedAddresses() const { return entries.size(); }

private:
    struct Entry {
        // The latest failures, at most kMaxFailures, oldest first.
        std::deque<TimePoint> failures;
        TimePoint lockedUntil{};
        int lockouts = 0;
    };
    bool IsLocked(const Entry& entry, TimePoint now) const { return entry.lockouts > 0 && now < entry.lockedUntil; }
    // An entry that no longer changes what happens to its address.
    bool IsSpent(const Entry& entry, TimePoint now) const;
    Duration LockoutAfter(int lockouts) const;
    Duration GlobalDelay(TimePoint now);
    // Makes room for one more address.
    void Evict(TimePoint now);

    Duration firstLockout;
    std::unordered_map<std::string, Entry> entries;
    // The latest checked failures over all addresses, at most kGlobalFailures.
    std::deque<TimePoint> recentFailures;
    std::optional<TimePoint> lastSummary;
    Summary pending;
};
