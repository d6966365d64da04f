// Events a host may show its user beside the status changes: a viewer refused
// because another is served, a failed login, an address locked out after
// repeated failures. The library posts them where it logs them; the host
// registers one sink. Post runs on the library's threads and calls the sink
// outside the slot's mutex; the slot is never destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class HostNotice {
public:
    // The host receives these numbers unchanged.
    enum class Kind : int32_t { ViewerBusy = 1, LoginFailed = 2, LockedOut = 3 };
    // address: the peer's IP as the socket gave it; detail: client text made
    // printable by Printable, or empty.
    using Sink = std::function<void(Kind kind, const std::string& address, const std::string& detail)>;

    // Replaces the sink; an empty one drops every notice.
    static void SetSink(Sink sink);
    static void Post(Kind kind, const std::string& address, const std::string& detail = {});

    // Client bytes a terminal or a journal may show: printable ASCII as it is,
    // '\', '"' and every other byte as \xHH; cut to maxBytes of the input
    // with "..." after.
    static std::string Printable(std::string_view bytes, size_t maxBytes = kMaxDetailBytes);
    // "ViewerBusy", "LoginFailed", "LockedOut", or "Unknown".
    static const char* KindName(int32_t kind);

    static constexpr size_t kMaxDetailBytes = 64;
};
