/*
 * Reads an ALSA capture PCM in fixed chunks and delivers them as time-stamped 16-bit samples. Open
 * settles the format, the first Read configures and starts the PCM, and later Reads wait for data,
 * fetch it with ReadChunk and date it with CaptureTimeOf. Stop clears configured_, so the next
 * Read sets the PCM up again; Fail sets failed_, which nothing clears. Waiting, reading, recovery
 * and time stamps go through calls_, while configuring, starting and dropping do not.
 */
#include "Platform/Devices/AlsaMicrophone.h"

#include <ctime>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/DeviceMediaTypes.h"

namespace {
constexpr LONGLONG kHundredNsPerSecond = 10000000;
// A period stamp older than the whole buffer is not on this clock.
constexpr int64_t kMaxStampAgeNs = 1000000000;
}  // namespace

std::unique_ptr<AlsaMicrophone> AlsaMicrophone::Open(const std::string& pcmName, const std::string& formatName,
                                                     std::shared_ptr<AlsaCaptureCalls> calls) {
    AlsaPcm::Format format;
    // A plug PCM converts, so its own answer would not show what the hardware prefers; the device
    // behind it is asked instead. The probe's scope ends before pcmName is opened, since both
    // names may lead to the same hardware, which often allows one opener only. With equal names
    // the PCM that will be read answers for itself.
    if (formatName != pcmName) {
        AlsaPcm::Handle probe = AlsaPcm::Open(formatName, SND_PCM_STREAM_CAPTURE);
        if (!probe || !AlsaPcm::Preferred(probe.get(), &format)) return nullptr;
    }
    AlsaPcm::Handle pcm = AlsaPcm::Open(pcmName, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return nullptr;
    if (formatName == pcmName && !AlsaPcm::Preferred(pcm.get(), &format)) return nullptr;
    return std::unique_ptr<AlsaMicrophone>(new AlsaMicrophone(pcmName, std::move(pcm), format, std::move(calls)));
}

AlsaMicrophone::AlsaMicrophone(std::string name, AlsaPcm::Handle pcm, AlsaPcm::Format format,
                               std::shared_ptr<AlsaCaptureCalls> calls)
    : name_(std::move(name)), calls_(std::move(calls)), pcm_(std::move(pcm)), format_(format) {
    // The only entry, which is why SelectNativeType accepts index 0 and nothing else.
    types_.push_back(DeviceMediaTypes::Pcm(format.sampleRate, format.channels));
}

HRESULT AlsaMicrophone::SelectNativeType(size_t index) { return index == 0 ? S_OK : MF_E_INVALIDMEDIATYPE; }

void AlsaMicrophone::Stop() {
    // Drop discards frames not yet read, so a later Read starts with fresh audio. A failed PCM is
    // left alone.
    if (configured_ && !failed_) snd_pcm_drop(pcm_.get());
    configured_ = false;
}

// Returns the status Read must report, so callers can log, mark the device failed and leave in one
// statement.
HRESULT AlsaMicrophone::Fail(const char* what, int error) {
    failed_ = true;
    NUV_LOG_ERROR(stringf("%s failed on %s: %d (%s)", what, name_.c_str(), error, snd_strerror(error)),
                  "AlsaMicrophone::Fail");
    return AUDCLNT_E_DEVICE_INVALIDATED;
}

HRESULT AlsaMicrophone::Read(int timeoutMs, CapturedSample* out) {
    // Cleared first because S_OK with a null sample is how a time-out, a recovered overrun or an
    // empty read is told to the caller.
    out->sample.Reset();
    if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!configured_) {
        if (const int result = AlsaPcm::Configure(pcm_.get(), format_); result < 0) return Fail("Configure", result);
        if (const int result = snd_pcm_start(pcm_.get()); result < 0) return Fail("snd_pcm_start", result);
        configured_ = true;
    }
    const int ready = calls_->Wait(pcm_.get(), timeoutMs);
    if (ready == 0) return S_OK;
    if (ready < 0) {
        // An overrun loses audio but not the device.
        if (calls_->Recover(pcm_.get(), ready) < 0) return Fail("snd_pcm_wait", ready);
        // Capture has to be running again before the next Read waits, or no frames would arrive.
        // This Read returns without a sample.
        snd_pcm_start(pcm_.get());
        return S_OK;
    }
    return ReadChunk(out);
}

HRESULT AlsaMicrophone::ReadChunk(CapturedSample* out) {
    // One period's worth: at 48000 Hz and 50 periods a second, 960 frames, which in stereo at 4
    // bytes a frame take 3840 bytes.
    const snd_pcm_uframes_t chunk = format_.sampleRate / AlsaPcm::kPeriodsPerSecond;
    const DWORD frameBytes = format_.channels * 2;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(chunk) * frameBytes, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const snd_pcm_sframes_t frames = calls_->ReadInterleaved(pcm_.get(), data, chunk);
    buffer->Unlock();
    // Nothing to read after all; this is neither a loss nor an overrun, so the PCM is not
    // recovered.
    if (frames == -EAGAIN) return S_OK;
    if (frames < 0) {
        if (calls_->Recover(pcm_.get(), static_cast<int>(frames)) < 0)
            return Fail("snd_pcm_readi", static_cast<int>(frames));
        snd_pcm_start(pcm_.get());
        return S_OK;
    }
    if (frames == 0) return S_OK;
    // A read may return fewer frames than asked, so only the bytes filled count as content.
    buffer->SetCurrentLength(static_cast<DWORD>(frames) * frameBytes);
    if (FAILED(MFCreateSample(out->sample.GetAddressOf()))) return E_OUTOFMEMORY;
    out->sample->AddBuffer(buffer.Get());
    out->timestamp = CaptureTimeOf(static_cast<snd_pcm_uframes_t>(frames));
    out->sample->SetSampleTime(out->timestamp);
    // 960 frames at 48000 Hz give 200000 units of 100 ns, which is 20 ms.
    out->sample->SetSampleDuration(static_cast<LONGLONG>(frames) * kHundredNsPerSecond / format_.sampleRate);
    return S_OK;
}

// Must run right after the read and before another one, because `avail` is taken as the frames
// still queued behind those just read. The age is worked out in 128 bits, since a large `avail`
// times 1000000000 could overflow 64.
LONGLONG AlsaMicrophone::CaptureTimeOf(snd_pcm_uframes_t frames) {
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
    // With a stamp of 5 s, 960 frames read, 960 still queued and 48000 Hz, the first frame lies
    // 1920 frames or 40 ms back: 4.96 s, returned as 49600000.
    return (stampNs - behindNs) / 100;
}
