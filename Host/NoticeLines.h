// The host's lines for the library's notices (a viewer refused as busy, a
// failed login, a lock-out), rate-limited per kind: a burst of kBurst lines,
// then one more per kRefill; the notices in between are counted and the next
// line of that kind says how many were not shown. A server that speaks TLS
// closes a busy newcomer without an answer, and its lines say so. Pure apart
// from its mutex: the time is passed in. Any thread may call Line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class NoticeLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBurst = 5;
    static constexpr std::chrono::seconds kRefill{2};

    explicit NoticeLines(bool tls = false) : tls(tls) {}

    // The line for a notice (kind: the C interface's NUV_NOTICE_* numbers;
    // address and detail as the library gave them, already printable), or
    // nothing while the kind is over its rate.
    std::optional<std::string> Line(int32_t kind, const std::string& address, const std::string& detail,
                                    Clock::time_point now);

    // The text of one notice, without the count of held-back ones.
    static std::string Text(int32_t kind, const std::string& address, const std::string& detail, bool tls = false);

private:
    struct Budget {
        double tokens = kBurst;
        Clock::time_point refilled{};
        bool started = false;
        int held = 0;  // notices not shown since the last line
    };
    static constexpr size_t kKinds = 4;  // index = kind; 0 for unknown kinds

    const bool tls;
    std::mutex mutex;
    std::array<Budget, kKinds> budgets{};
};
