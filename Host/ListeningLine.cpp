/*
 * Builds the text that tells viewers where to connect: Text picks the addresses and their order,
 * and UrlOf writes each as a URL.
 */
#include "ListeningLine.h"

std::string ListeningLine::UrlOf(const std::string& scheme, const std::string& address) {
    const std::string prefix = scheme + "://";
    // A colon marks IPv6, as dotted IPv4 has none. fe80::1%eth0 becomes [fe80::1%25eth0].
    if (address.find(':') == std::string::npos) return prefix + address + ":8086/";
    std::string host = address;
    if (const size_t zone = host.find('%'); zone != std::string::npos) host.insert(zone + 1, "25");
    return prefix + "[" + host + "]:8086/";
}

std::string ListeningLine::Text(const std::string& scheme, const std::string& listenAddress,
                                const LocalAddresses::Preferred& found) {
    if (!listenAddress.empty()) return "listening: " + UrlOf(scheme, listenAddress);
    std::string local = UrlOf(scheme, "127.0.0.1");
    if (found.loopbackIpv6) local += " and " + UrlOf(scheme, "::1");
    std::string network = found.ipv4.empty() ? "" : UrlOf(scheme, found.ipv4);
    // " and " is added only after an IPv4 URL, so IPv6 can stand alone.
    if (!found.ipv6.empty()) network += (network.empty() ? "" : " and ") + UrlOf(scheme, found.ipv6);
    if (network.empty()) return "listening: " + local;
    return "listening: " + network + " (on this machine: " + local + ")";
}
