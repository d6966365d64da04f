// Drives the login throttle's bookkeeping with arbitrary sequences of
// failures, successes and questions from many addresses, the clock moving by
// arbitrary steps. Checks that it keeps its bound on addresses, that every
// lock-out lasts between the first back-off and the longest, that an address
// stays refused for all of its lock-out unless it logs in, and that a
// success always clears it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "StreamServer/rtsp/RtspLoginThrottle.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Few addresses repeat (so lock-outs happen); a wide byte makes many distinct ones.
std::string AddressOf(uint8_t selector, uint8_t wide) {
    if (selector < 0xc0) return "10.0.0." + std::to_string(selector % 8);
    return "10.1." + std::to_string(selector) + "." + std::to_string(wide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono;
    RtspLoginThrottle throttle;
    auto now = steady_clock::time_point{} + hours(1);
    // Until when the throttle said each address is locked out.
    std::map<std::string, steady_clock::time_point> lockedUntil;
    for (size_t i = 0; i + 3 < size; i += 4) {
        const std::string address = AddressOf(data[i + 1], data[i + 2]);
        // Steps from 0 to about 40 minutes, mostly short.
        const uint8_t step = data[i + 3];
        now += step < 0xf0 ? milliseconds(step * 250) : minutes(step - 0xef) * 3;
        const auto known = lockedUntil.find(address);
        const bool mustRefuse = known != lockedUntil.end() && now < known->second;
        switch (data[i] % 4) {
            case 0: {
                const RtspLoginThrottle::Failure failure = throttle.NoteFailure(address, now);
                Check(failure.delay == steady_clock::duration::zero() ||
                      failure.delay == RtspLoginThrottle::kOverloadDelay);
                if (failure.lockedOut) {
                    if (lockedUntil.size() < RtspLoginThrottle::kMaxAddresses) Check(!mustRefuse);
                    Check(failure.lockout >= RtspLoginThrottle::kFirstLockout &&
                          failure.lockout <= RtspLoginThrottle::kMaxLockout);
                    lockedUntil[address] = now + failure.lockout;
                }
                break;
            }
            case 1:
                throttle.NoteSuccess(address);
                lockedUntil.erase(address);
                Check(!throttle.Refuses(address, now));
                break;
            case 2: {
                const bool refused = throttle.Refuses(address, now);
                // Eviction may forget an address, but never one still locked
                // while fewer than the bound are locked at once.
                if (mustRefuse && lockedUntil.size() < RtspLoginThrottle::kMaxAddresses) Check(refused);
                if (refused) Check(mustRefuse);
                break;
            }
            default:
                if (const auto summary = throttle.TakeSummary(now))
                    Check(summary->lockouts > 0 || summary->refusedAttempts > 0);
        }
        Check(throttle.TrackedAddresses() <= RtspLoginThrottle::kMaxAddresses);
    }
    return 0;
}
