// The time one Digest check takes for a wrong password and for an unknown
// user name: when they differ, the time of a 401 tells which user names exist.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "StreamServer/rtsp/DigestHash.h"
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"

namespace {

constexpr const char* kUri = "rtsp://127.0.0.1:8086/";
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

// What a client that believes in `user` and `password` sends.
std::string Header(const std::string& user, const std::string& password) {
    const std::string ha1 = DigestHash::Hex(DigestAlgorithm::Md5, {user, RtspDigestAuthenticator::kRealm, password});
    const std::string ha2 = DigestHash::Hex(DigestAlgorithm::Md5, {"DESCRIBE", kUri});
    return "Digest username=\"" + user + "\", realm=\"nuvstream\", nonce=\"" + kNonce + "\", uri=\"" + kUri +
           "\", response=\"" + DigestHash::Hex(DigestAlgorithm::Md5, {ha1, kNonce, ha2}) + "\"";
}

void Check(benchmark::State& state, const std::string& header) {
    auto credentials = std::make_shared<const DigestCredentials>("viewer", RtspDigestAuthenticator::kRealm, "s3cret");
    RtspDigestAuthenticator authenticator(credentials, std::chrono::steady_clock::now, [] { return kNonce; });
    for (auto _ : state) benchmark::DoNotOptimize(authenticator.Check("DESCRIBE", kUri, header));
}

void BM_WrongPassword(benchmark::State& state) { Check(state, Header("viewer", "guess")); }
void BM_UnknownUser(benchmark::State& state) { Check(state, Header("viewer2", "guess")); }

BENCHMARK(BM_WrongPassword)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnknownUser)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
