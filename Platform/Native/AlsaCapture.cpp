/*
 * Captures a microphone through alsa-lib. Open settles the format without configuring the PCM; the
 * first Read configures and starts it, and each Read waits for, then fetches, at most one chunk
 * into lent memory. Two flags steer this: Stop clears configured_, so the next Read sets the PCM
 * up again, while failed_ stays set once Fail has run, so later Reads answer Lost. Errors from the
 * wait and from the read both go through Recover, which either returns an empty result or ends in
 * Fail.
 */
#include "Platform/Native/AlsaCapture.h"

#include <ctime>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {
constexpr int64_t kHundredNsPerSecond = 10000000;
// A period stamp older than the whole buffer is not on this clock.
constexpr int64_t kMaxStampAgeNs = 1000000000;
}  // namespace

std::unique_ptr<AlsaCapture> AlsaCapture::Open(const std::string& pcmName, const std::string& formatName,
                                               std::shared_ptr<AlsaCaptureCalls> calls) {
    AlsaPcm::Format format;
    if (formatName != pcmName) {
        // The probe is closed at the end of this block, before pcmName is opened, so two names for
        // the same hardware do not block each other.
        AlsaPcm::Handle probe = AlsaPcm::Open(formatName, SND_PCM_STREAM_CAPTURE);
        if (!probe || !AlsaPcm::Preferred(probe.get(), &format)) return nullptr;
    }
    AlsaPcm::Handle pcm = AlsaPcm::Open(pcmName, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return nullptr;
    if (formatName == pcmName && !AlsaPcm::Preferred(pcm.get(), &format)) return nullptr;
    return std::unique_ptr<AlsaCapture>(new AlsaCapture(pcmName, std::move(pcm), format, std::move(calls)));
}

AlsaCapture::AlsaCapture(std::string name, AlsaPcm::Handle pcm, AlsaPcm::Format format,
                         std::shared_ptr<AlsaCaptureCalls> calls)
    : name_(std::move(name)), calls_(std::move(calls)), pcm_(std::move(pcm)), format_(format) {
    formats_.push_back({format.sampleRate, format.channels, 16});
}

void AlsaCapture::Stop() {
    // What the PCM captured since the last read goes: the next read starts it afresh.
    if (configured_ && !failed_) calls_->Drop(pcm_.get());
    // Dropping leaves the PCM stopped, so the next Read has to go through Configure and Start
    // again.
    configured_ = false;
}

CaptureResult AlsaCapture::Fail(const char* what, int error) {
    failed_ = true;
    NUV_LOG_ERROR(stringf("%s failed on %s: %d (%s)", what, name_.c_str(), error, snd_strerror(error)),
                  "AlsaMicrophone::Fail");
    return {CaptureStatus::Lost, {}};
}

CaptureResult AlsaCapture::Read(int timeoutMs, CaptureMemory& memory) {
    if (failed_) return {CaptureStatus::Lost, {}};
    if (!configured_) {
        if (const int result = AlsaPcm::Configure(pcm_.get(), format_); result < 0) return Fail("Configure", result);
        if (const int result = calls_->Start(pcm_.get()); result < 0) return Fail("snd_pcm_start", result);
        configured_ = true;
    }
    const int ready = calls_->Wait(pcm_.get(), timeoutMs);
    // A default CaptureResult has the status Timeout, so an empty return means that nothing
    // arrived.
    if (ready == 0) return {};
    if (ready < 0) return Recover("snd_pcm_wait", ready);
    return ReadChunk(memory);
}

CaptureResult AlsaCapture::Recover(const char* what, int error) {
    // An overrun loses audio but not the device.
    if (calls_->Recover(pcm_.get(), error) < 0) return Fail(what, error);
    // Recovery from an overrun prepares the PCM but does not run it; without a start the next wait
    // would see no new frames.
    calls_->Start(pcm_.get());
    return {};
}

CaptureResult AlsaCapture::ReadChunk(CaptureMemory& memory) {
    // At 48000 Hz and 2 channels a chunk is 960 frames of 4 bytes, 3840 bytes in all.
    const snd_pcm_uframes_t chunk = format_.sampleRate / AlsaPcm::kPeriodsPerSecond;
    const size_t frameBytes = size_t{format_.channels} * 2;
    uint8_t* data = memory.Lend(chunk * frameBytes);
    if (data == nullptr) return {CaptureStatus::Error, {}};
    const snd_pcm_sframes_t frames = calls_->ReadInterleaved(pcm_.get(), data, chunk);
    // The PCM is opened non-blocking, so a read that finds no frames returns -EAGAIN, which is not
    // a failure.
    if (frames == -EAGAIN || frames == 0) return {};
    if (frames < 0) return Recover("snd_pcm_readi", static_cast<int>(frames));
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = data;
    // A read may return fewer frames than asked: 480 of 960 stereo frames give a length of 1920 in
    // a capacity of 3840.
    result.frame.length = static_cast<size_t>(frames) * frameBytes;
    result.frame.capacity = chunk * frameBytes;
    result.frame.time = CaptureTimeOf(static_cast<snd_pcm_uframes_t>(frames));
    result.frame.duration = static_cast<int64_t>(frames) * kHundredNsPerSecond / format_.sampleRate;
    return result;
}

// Works back from a stamp on the newest frame to the first one of the chunk. With 960 frames read
// at 48000 Hz and 240 more available at the stamp, the chunk began 1200 frames, or 25 ms, before
// it.
int64_t AlsaCapture::CaptureTimeOf(snd_pcm_uframes_t frames) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowNs = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    snd_pcm_uframes_t avail = 0;
    snd_htimestamp_t stamp{};
    int64_t stampNs = 0;
    if (calls_->HTimestamp(pcm_.get(), &avail, &stamp) == 0)
        stampNs = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
    // No stamp, or one on another clock: the read's own time, nothing left behind.
    if (stampNs <= 0 || stampNs > nowNs || nowNs - stampNs > kMaxStampAgeNs) {
        stampNs = nowNs;
        avail = 0;
    }
    // At the stamp, `avail` frames followed the last one read.
    const int64_t behindNs =
        static_cast<int64_t>((static_cast<__int128>(avail) + frames) * 1000000000 / format_.sampleRate);
    return (stampNs - behindNs) / 100;
}
