/*
 * Collects what is known about a failure and passes it to FailureHint for wording. Both entry
 * points start from CauseOf, which asks the library for the errno and subject behind a code. Hint
 * then adds the options and, for two errnos, facts about this machine; UnopenedDevice adds nothing
 * and answers only when a device was refused or busy.
 */
#include "FailureReport.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "FailureHint.h"
#include "LocalAddresses.h"
#include "nuv_stream_server.h"

namespace {

std::vector<std::string> AddressTexts() {
    std::vector<std::string> texts;
    for (const LocalAddress& address : LocalAddresses::Read()) texts.push_back(address.text);
    return texts;
}

// What `ss` says about the listener on TCP port 8086; empty when it is
// missing or tells nothing (only root sees other users' processes).
std::string SsListeners() {
    FILE* pipe = ::popen("ss -Htlnp 'sport = :8086' 2>/dev/null", "r");
    if (pipe == nullptr) return "";
    std::string out;
    std::array<char, 512> buffer{};
    size_t got = 0;
    // The size is tested before each read of up to 512 bytes, so the text can pass 8192 a little
    // but stays below 8704.
    while (out.size() < 8192 && (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), got);
    ::pclose(pipe);
    return out;
}

// The code with the library's cause of it.
FailureFacts CauseOf(int32_t code) {
    FailureFacts facts;
    facts.code = code;
    // The first call has no buffer and serves only to size one, with a byte to spare. The vector
    // starts zeroed, so the subject reads as empty if nothing is written to it.
    std::vector<char> buffer(static_cast<size_t>(nuv_stream_server_failure_cause(code, nullptr, 0)) + 1);
    facts.systemError = nuv_stream_server_failure_cause(code, buffer.data(), static_cast<int32_t>(buffer.size()));
    facts.subject = buffer.data();
    return facts;
}

}  // namespace

std::string FailureReport::Hint(int32_t code, const std::string& listenAddress, bool testDevices) {
    FailureFacts facts = CauseOf(code);
    facts.listenAddress = listenAddress;
    facts.testDevices = testDevices;
    // Addresses and port holder are looked up only for the errno whose hint uses them, which
    // spares other failures the run of ss.
    if (facts.systemError == EADDRNOTAVAIL) facts.localAddresses = AddressTexts();
    if (facts.systemError == EADDRINUSE) facts.portHolder = FailureHint::PortHolder(SsListeners());
    return FailureHint::Line(facts);
}

std::string FailureReport::UnopenedDevice(int32_t code) {
    const FailureFacts facts = CauseOf(code);
    // Any other errno gives an empty string. testDevices keeps its default of false, so DeviceLine
    // gets as far as its permission and in-use hints.
    const bool unopened = facts.systemError == EACCES || facts.systemError == EPERM || facts.systemError == EBUSY;
    return unopened ? FailureHint::Line(facts) : "";
}
