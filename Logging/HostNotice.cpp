/*
 * Passes events to one replaceable callback. SetSink swaps a shared pointer under the mutex; Post
 * copies it under the same mutex and calls through the copy, so a replaced sink lives until
 * running calls return. With no sink, notices are dropped, not queued.
 */
#include "Logging/HostNotice.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const HostNotice::Sink> sink;
};

Slot& SinkSlot() {
    static auto* const slot = new Slot();
    return *slot;
}

}  // namespace

void HostNotice::SetSink(Sink sink) {
    // An empty function becomes a null pointer, so the test in Post suffices; calling an empty one
    // would throw.
    auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(SinkSlot().mutex);
    SinkSlot().sink = std::move(shared);
}

void HostNotice::Post(Kind kind, const std::string& address, const std::string& detail) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard<std::mutex> lock(SinkSlot().mutex);
        sink = SinkSlot().sink;
    }
    if (sink) (*sink)(kind, address, detail);
}

std::string HostNotice::Printable(std::string_view bytes, size_t maxBytes) {
    std::string out;
    const std::string_view kept = bytes.substr(0, maxBytes);
    for (const char c : kept) {
        // As a signed char, 0xc3 would widen to a negative int and no longer fit two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        // Escaping the backslash keeps a client's literal \x0a distinct from an escaped newline.
        if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (kept.size() < bytes.size()) out += "...";
    return out;
}

const char* HostNotice::KindName(int32_t kind) {
    switch (kind) {
        case static_cast<int32_t>(Kind::ViewerBusy): return "ViewerBusy";
        case static_cast<int32_t>(Kind::LoginFailed): return "LoginFailed";
        case static_cast<int32_t>(Kind::LockedOut): return "LockedOut";
        default: return "Unknown";
    }
}
