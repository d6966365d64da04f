#include "Platform/Native/AlsaCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DeviceTestSupport.h"
#include "Platform/Devices/AlsaDeviceList.h"
#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Devices/WideText.h"

namespace {

// Now on CLOCK_MONOTONIC in 100-ns units, as the samples are stamped.
LONGLONG MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One second is 10,000,000 units of 100 ns, and the nanosecond part is divided by 100.
    return static_cast<LONGLONG>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

// alsa-lib's own plugins stand in for a sound card: `default` captures from
// a PCM file (file plugin over a null slave). Set before any ALSA call.
class AlsaTestConfig {
public:
    static AlsaTestConfig& Instance() {
        static AlsaTestConfig instance;
        return instance;
    }
    const std::vector<uint8_t>& Recording() const { return recording_; }

private:
    AlsaTestConfig() {
        std::string folder = (std::filesystem::temp_directory_path() / "nuvalsaXXXXXX").string();
        // mkdtemp writes the final name over the trailing X characters in place, so the paths
        // below must be built after it.
        if (::mkdtemp(folder.data()) == nullptr) std::abort();
        const std::string input = folder + "/input.raw";
        recording_.resize(48000 * 4);  // one second of 48 kHz stereo
        // i * 13 alone would repeat every 256 bytes. Adding i / 256 shifts each block, so byte 0
        // is 0 but byte 256 is 1, and a lost or doubled chunk shows up in the comparison.
        for (size_t i = 0; i < recording_.size(); ++i) recording_[i] = static_cast<uint8_t>(i * 13 + i / 256);
        // The temporary stream closes at the end of the statement, so the data is on disk before
        // ALSA opens the file.
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(recording_.data()), static_cast<std::streamsize>(recording_.size()));
        const std::string config = folder + "/asound.conf";
        std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
                              << "  infile \"" << input << "\"\n  format raw\n}\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    std::vector<uint8_t> recording_;
};

// The initializer runs before main and so sets ALSA_CONFIG_PATH ahead of all tests. The comma
// expression drops the instance and yields true.
const bool alsaConfigReady = (AlsaTestConfig::Instance(), true);

TEST(AlsaMicrophoneTest, DefaultCapturePcmIsListedFirst) {
    ASSERT_TRUE(alsaConfigReady);
    const auto devices = AlsaDeviceList::CaptureDevices();
    ASSERT_FALSE(devices.empty());
    WCHAR text[256];
    ASSERT_EQ(devices[0]->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID, text, 256, nullptr), S_OK);
    EXPECT_EQ(WideText::ToUtf8(text), "default");
    ASSERT_EQ(devices[0]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, text, 256, nullptr), S_OK);
    EXPECT_FALSE(WideText::ToUtf8(text).empty());
}

TEST(AlsaMicrophoneTest, ReadsThePcmTheDeviceCaptures) {
    PlatformStarted platform;
    auto microphone = AlsaCapture::Open("default", "default");
    ASSERT_TRUE(microphone);
    ASSERT_EQ(microphone->Formats().size(), 1u);
    // The null slave takes any format: the preferred one is 48 kHz stereo.
    EXPECT_EQ(microphone->Formats()[0].sampleRate, 48000u);
    EXPECT_EQ(microphone->Formats()[0].channels, 2u);
    EXPECT_EQ(microphone->Formats()[0].bitsPerSample, 16u);
    auto source = SourceOf(std::move(microphone));
    auto reader = ReaderOf(source.Get(), nullptr);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetNativeMediaType(0, 0, type.GetAddressOf()), S_OK);
    EXPECT_TRUE(DeviceMediaTypes::Matches(type.Get(), DeviceMediaTypes::Pcm(48000, 2).Get()));
    std::vector<uint8_t> captured;
    LONGLONG previous = 0;
    for (int reads = 0; reads < 200 && captured.size() < 48000 * 2; ++reads) {
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
        const LONGLONG before = MonotonicNow();
        ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
        if (!sample) continue;
        // Captured on CLOCK_MONOTONIC, at most the PCM's buffer before the read.
        EXPECT_LE(timestamp, MonotonicNow());
        EXPECT_GE(timestamp, before - 10000000);
        EXPECT_GE(timestamp, previous);
        previous = timestamp;
        const auto bytes = SampleBytes(sample.Get());
        captured.insert(captured.end(), bytes.begin(), bytes.end());
    }
    ASSERT_GE(captured.size(), 48000u * 2);
    const auto& recording = AlsaTestConfig::Instance().Recording();
    EXPECT_TRUE(std::equal(captured.begin(), captured.begin() + 48000 * 2, recording.begin()));
}

// The real calls, with an overrun on the second read and the device gone
// after `goneAfterReads` reads.
class FlakyCalls final : public AlsaCaptureCalls {
public:
    explicit FlakyCalls(int goneAfterReads) : goneAfterReads_(goneAfterReads) {}
    int Wait(snd_pcm_t* pcm, int timeoutMs) override {
        // Once the given number of reads is reached, the wait itself reports the missing device,
        // so no further read is needed to notice it.
        return reads_ >= goneAfterReads_ ? -ENODEV : AlsaCaptureCalls::Wait(pcm, timeoutMs);
    }
    snd_pcm_sframes_t ReadInterleaved(snd_pcm_t* pcm, void* data, snd_pcm_uframes_t frames) override {
        // The counter rises before the comparison, so the failing second read counts towards
        // goneAfterReads although it never reaches the PCM.
        return ++reads_ == 2 ? -EPIPE : AlsaCaptureCalls::ReadInterleaved(pcm, data, frames);
    }
    int Recover(snd_pcm_t* pcm, int error) override {
        // Counts attempts, not successes. An overrun goes to the real recovery, while -ENODEV is
        // returned unchanged because a missing device cannot be recovered.
        ++recoveries;
        return error == -ENODEV ? error : AlsaCaptureCalls::Recover(pcm, error);
    }
    int recoveries = 0;

private:
    int goneAfterReads_;
    int reads_ = 0;
};

TEST(AlsaMicrophoneTest, OverrunIsRecoveredAndUnpluggingFails) {
    PlatformStarted platform;
    auto calls = std::make_shared<FlakyCalls>(5);
    auto source = SourceOf(AlsaCapture::Open("default", "default", calls));
    auto reader = ReaderOf(source.Get(), nullptr);
    const ReadOutcome read = ReadUntilFailure(reader.Get(), 50);
    EXPECT_EQ(read.samples, 4);  // five reads, one of them lost to the overrun
    EXPECT_EQ(read.hr, AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(read.flags, static_cast<DWORD>(MF_SOURCE_READERF_ERROR));
    EXPECT_EQ(calls->recoveries, 2);
    // It stays failed without touching the device again.
    ComPtr<IMFSample> sample;
    DWORD flags = 0;
    EXPECT_EQ(reader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.GetAddressOf()), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(calls->recoveries, 2);
}

// The real calls, with the period stamp the test gives.
class StampedCalls final : public AlsaCaptureCalls {
public:
    // Splits the test's nanoseconds into the seconds and remainder that ALSA reports, without
    // asking the PCM.
    int HTimestamp(snd_pcm_t*, snd_pcm_uframes_t* avail, snd_htimestamp_t* tstamp) override {
        *avail = availAtStamp;
        const LONGLONG ns = stampNs;
        tstamp->tv_sec = static_cast<time_t>(ns / 1000000000);
        tstamp->tv_nsec = static_cast<long>(ns % 1000000000);
        return 0;
    }
    snd_pcm_uframes_t availAtStamp = 0;
    LONGLONG stampNs = 0;
};

TEST(AlsaMicrophoneTest, ChunkIsStampedWithTheCaptureTimeOfItsFirstFrame) {
    PlatformStarted platform;
    auto calls = std::make_shared<StampedCalls>();
    auto source = SourceOf(AlsaCapture::Open("default", "default", calls));
    auto reader = ReaderOf(source.Get(), nullptr);
    // 960 frames read (20 ms at 48 kHz) and 960 more waiting when the period was stamped.
    calls->stampNs = MonotonicNow() * 100 - 5000000;
    calls->availAtStamp = 960;
    LONGLONG timestamp = 0;
    for (int reads = 0; reads < 50; ++reads) {
        ComPtr<IMFSample> sample;
        DWORD flags = 0;
        ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
        if (!sample) continue;
        ASSERT_EQ(SampleBytes(sample.Get()).size(), 960u * 4);
        EXPECT_EQ(timestamp, (calls->stampNs - 40000000) / 100);
        break;
    }
    // A stamp on another clock (far in the future here) is not taken.
    calls->stampNs = (MonotonicNow() + 36000000000) * 100;
    for (int reads = 0; reads < 50; ++reads) {
        ComPtr<IMFSample> sample;
        DWORD flags = 0;
        const LONGLONG before = MonotonicNow();
        ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
        if (!sample) continue;
        EXPECT_LE(timestamp, MonotonicNow());
        EXPECT_GE(timestamp, before - 10000000);
        break;
    }
}

// The real calls, stamped as a PCM that goes on capturing while nobody
// reads: at each read, what it captured since the last read or its (re)start
// waits in its 500 ms buffer.
class RunningPcmCalls final : public AlsaCaptureCalls {
public:
    int Start(snd_pcm_t* pcm) override {
        since_ = MonotonicNow();
        return AlsaCaptureCalls::Start(pcm);
    }
    // Asked right after each read of one 20 ms chunk.
    int HTimestamp(snd_pcm_t*, snd_pcm_uframes_t* avail, snd_htimestamp_t* tstamp) override {
        const LONGLONG now = MonotonicNow();
        const LONGLONG waiting = (now - since_) * 48000 / 10000000 - 960;
        *avail = static_cast<snd_pcm_uframes_t>(std::clamp<LONGLONG>(waiting, 0, 24000));
        since_ = now;
        const LONGLONG stamp = now - 10000;  // the period ended 1 ms before the read
        tstamp->tv_sec = static_cast<time_t>(stamp / 10000000);
        tstamp->tv_nsec = static_cast<long>(stamp % 10000000 * 100);
        return 0;
    }

private:
    LONGLONG since_ = 0;
};

// What the PCM captured while nobody read (between two sessions) is not
// handed to the next reader after a flush: its first chunk is captured after it.
TEST(AlsaMicrophoneTest, FlushDropsWhatThePcmCapturedMeanwhile) {
    PlatformStarted platform;
    auto source = SourceOf(AlsaCapture::Open("default", "default", std::make_shared<RunningPcmCalls>()));
    auto reader = ReaderOf(source.Get(), nullptr);
    ASSERT_GT(FirstSampleTime(reader.Get()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const LONGLONG flushed = MonotonicNow();
    ASSERT_EQ(reader->Flush(0), S_OK);
    // The chunk's own 20 ms and the 1 ms its stamp lies back, with room for the read.
    constexpr LONGLONG kSlack = 300000;
    EXPECT_GE(FirstSampleTime(reader.Get()), flushed - kSlack);
}

TEST(AlsaMicrophoneTest, UnknownPcmIsNotOpened) {
    EXPECT_FALSE(AlsaCapture::Open("nuv_no_such_pcm", "nuv_no_such_pcm"));
}

}  // namespace
