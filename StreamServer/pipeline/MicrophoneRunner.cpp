/*
 * Records a microphone through a Media Foundation source reader and hands the PCM samples to a
 * ring. Setup goes from the device's activation object to its media source, the reader and the
 * output type, and a failure after activation begins undoes it through ReleaseDevice. Run then
 * reads sample by sample until a stop request, a read error or the end of the stream, and flushes
 * the reader while paused and on leaving. Run uses the reader and the ring without checking them,
 * so Setup must have succeeded first.
 */
#include "StreamServer/pipeline/MicrophoneRunner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamCommon/MfUtils.h"

namespace {

constexpr const char* kThreadName = "Microphone";

// The copied native values describe the native frame: a 4-channel device's
// block alignment of 8 would make the encoder refuse 2-channel PCM, or read it
// wrongly. Block and byte rate follow the output; a channel mask for other
// channels no longer applies.
void DescribeFrameLayout(IMFMediaType* type, UINT32 rate, UINT32 channels, UINT32 nativeChannels) {
    // Two bytes per 16-bit sample: 2 channels at 48000 Hz give an alignment of 4 and 192000 bytes
    // per second.
    const UINT32 blockAlignment = channels * 2;
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlignment);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * blockAlignment);
    if (channels != nativeChannels) type->DeleteItem(MF_MT_AUDIO_CHANNEL_MASK);
}

}  // namespace

MicrophoneRunner::~MicrophoneRunner() { ReleaseDevice(); }

// Also used for a half-finished Setup, where the source may be missing, hence the check before
// Shutdown. The sample rate and channel count keep their last values.
void MicrophoneRunner::ReleaseDevice() {
    sourceReader = nullptr;
    if (mediaSource) mediaSource->Shutdown();
    mediaSource = nullptr;
    outputMediaType = nullptr;
}

uint32_t MicrophoneRunner::OutputSampleRate(uint32_t nativeRate) {
    return nativeRate == 44100 || nativeRate == 48000 ? nativeRate : 44100;
}

uint32_t MicrophoneRunner::OutputChannelCount(uint32_t nativeChannels) {
    if (nativeChannels >= 6) return 6;
    if (nativeChannels >= 2) return 2;
    return 1;
}

ErrorCode MicrophoneRunner::Setup(RingBufferIMFSample* ringBuffer, const std::string& microphone) {
    // A repeated call keeps the device and ring of the first one and ignores its arguments.
    if (setupDone) {
        NUV_LOG_ERROR("Setup is already done", "MicrophoneRunner::Setup");
        return Success;
    }
    // The activation object is only needed here; the ComPtr releases it on every path.
    std::string error;
    // Attach takes over the returned reference without adding another, so the ComPtr's release is
    // the matching one.
    ComPtr<IMFActivate> device =
        ComPtr<IMFActivate>::Attach(MfUtils::FindSourceDevice(SourceDeviceType::Audio, microphone, nullptr, &error));
    if (!device) {
        NUV_LOG_ERROR(stringf("Failed to get microphone device: %s", error.c_str()), "MicrophoneRunner::Setup");
        return MicrophoneError;
    }
    MfUtils::LogFriendlyName(device.Get(), "microphone", "MicrophoneRunner::Setup");
    HRESULT hr = device->ActivateObject(IID_PPV_ARGS(mediaSource.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to activate microphone device", hr), "MicrophoneRunner::Setup");
        ReleaseDevice();
        return MicrophoneError;
    }
    hr = MFCreateSourceReaderFromMediaSource(mediaSource.Get(), nullptr, sourceReader.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !sourceReader) {
        NUV_LOG_ERROR("Failed to create audio source reader", "MicrophoneRunner::Setup");
        ReleaseDevice();
        return MicrophoneError;
    }
    const ErrorCode result = SetOuputMediaType();
    if (result != Success) {
        ReleaseDevice();
        return result;
    }
    // Stored as a plain pointer: the ring belongs to the caller and must outlive the runs. Setup
    // is marked done last, so after a failure it can be tried again from the start.
    microphoneSampleRingBuffer = ringBuffer;
    SetSetupDone();
    return Success;
}

// Starts from a copy of the device's first native type and overrides what the output needs, so
// attributes not touched here keep their native values. The reader must already exist.
ErrorCode MicrophoneRunner::SetOuputMediaType() {
    constexpr const char* kFunction = "MicrophoneRunner::SetOuputMediaType";
    ComPtr<IMFMediaType> nativeType;
    HRESULT hr = sourceReader->GetNativeMediaType(0, 0, nativeType.GetAddressOf());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to get native media type from microphone (audio source reader)", hr),
                      kFunction);
        return MicrophoneError;
    }
    hr = MFCreateMediaType(outputMediaType.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create output media type", hr), kFunction);
        return MicrophoneError;
    }
    hr = nativeType->CopyAllItems(outputMediaType.Get());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to copy media type from native one", hr), kFunction);
        return MicrophoneError;
    }
    // A type the reader rejects surfaces when it is set below.
    outputMediaType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    outputMediaType->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // A native type without a rate leaves this at 0, which OutputSampleRate turns into 44100; as
    // that differs, it is written to the type. A device at 96000 Hz takes the same path.
    UINT32 nativeRate = 0;
    outputMediaType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &nativeRate);
    sampleRate = OutputSampleRate(nativeRate);
    if (sampleRate != nativeRate) outputMediaType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    UINT32 nativeChannels = 0;
    outputMediaType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &nativeChannels);
    channelCount = OutputChannelCount(nativeChannels);
    outputMediaType->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channelCount);
    // Comes after rate and channels are final, because the layout is computed from them. A
    // 4-channel device yields 2 output channels, so alignment 4 is written and the channel mask
    // removed.
    DescribeFrameLayout(outputMediaType.Get(), sampleRate, channelCount, nativeChannels);
    hr = sourceReader->SetCurrentMediaType(0, nullptr, outputMediaType.Get());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to set current media type on microphone (audio source reader)", hr),
                      kFunction);
        return MicrophoneError;
    }
    return Success;
}

void MicrophoneRunner::Run() {
    NUV_LOG_DEBUG(stringf("Thread started: %s", kThreadName), "MicrophoneRunner::Run");
    while (!stopRequested) {
        if (paused) {
            // Not read while paused, and stopped: a microphone left running
            // would hand its buffer's old audio to the resumed stream in one
            // burst.
            sourceReader->Flush(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
            WaitWhilePaused();
            // Back to the loop condition before any read, so a stop requested during the pause
            // ends the thread without capturing another sample.
            continue;
        }
        if (!ReadOnce()) break;
    }
    // Stopped until the next run, which then starts with fresh audio.
    sourceReader->Flush(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    // Cleared on the way out, including after a failed read; left set, it would make the next run
    // end before its first read.
    stopRequested = false;
    NUV_LOG_DEBUG(stringf("Thread ended: %s", kThreadName), "MicrophoneRunner::Run");
}

// Returns false after a failed read or the end of the stream, both reported as MicrophoneError. A
// gap or a sample that can't be stamped costs that sample and returns true.
bool MicrophoneRunner::ReadOnce() {
    DWORD streamIndex = 0;
    DWORD streamFlags = 0;
    LONGLONG timestamp = 0;
    ComPtr<IMFSample> sample;
    // The reader was created without attributes and thus without an asynchronous callback, so this
    // call blocks. Run looks at its stop and pause flags again once it returns.
    const HRESULT hr = sourceReader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &streamIndex, &streamFlags, &timestamp,
                                                sample.GetAddressOf());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to read sample from audio source reader; hr = 0x%X", hr),
                      "MicrophoneRunner::Run");
        ReportError(MicrophoneError);
        return false;
    }
    if (streamFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
        NUV_LOG_DEBUG("Microphone end-of-stream received", "MicrophoneRunner::Run");
        ReportError(MicrophoneError);
        return false;
    }
    // A successful read can come without a sample, as with a stream tick, which marks a gap in the
    // stream; there is nothing to push then.
    if ((streamFlags & MF_SOURCE_READERF_STREAMTICK) || !sample) return true;
    // The ring receives just the sample, so the time the reader returned separately has to travel
    // inside it.
    if (FAILED(sample->SetSampleTime(timestamp))) {
        NUV_LOG_ERROR("Failed to set the sample time", "MicrophoneRunner::Run");
        return true;
    }
    // A full ring refuses the sample: it is dropped, capture goes on.
    microphoneSampleRingBuffer->Push(sample.Get());
    return true;
}
