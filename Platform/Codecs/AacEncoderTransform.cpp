/*
 * Wraps a native AAC encoder as a synchronous Media Foundation transform. Media types are parsed
 * into AacFormat values, and once both are set and agree, OpenEncoder opens the encoder and writes
 * its configuration onto the output type. ProcessInput then pushes PCM and keeps a frame count
 * against the sample times, while ProcessOutput pulls one access unit per call and derives its
 * time from that count. Units that a drain produced, or that could not be written, wait in
 * pending_ and leave before newer ones. The formats, the encoder, the queue and the time count are
 * shared between calls under mutex_.
 */
#include "Platform/Codecs/AacEncoderTransform.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Codecs/SingleStreamTransform.h"

namespace {

constexpr LONGLONG kHundredNsPerSecond = 10000000;

// Logs and gives back the error code, so a parser can refuse a type in one return statement.
HRESULT Invalid(const std::string& what, const char* function) {
    NUV_LOG_ERROR(what, function);
    return MF_E_INVALIDMEDIATYPE;
}

// AudioSpecificConfig writes the channel count straight into the channel configuration field,
// which is right for 1, 2 and 6 but not for 8 (configuration 7). A new layout therefore needs a
// change there, and in the tables of GetInputAvailableType too.
bool SupportedLayout(UINT32 rate, UINT32 channels) {
    return (rate == 44100 || rate == 48000) && (channels == 1 || channels == 2 || channels == 6);
}

// The tail of the platform's HEAACWAVEINFO (payload type 0, profile 0xFE =
// unspecified) followed by the AudioSpecificConfig, as MF_MT_USER_DATA holds it.
std::vector<UINT8> UserData(UINT16 config) {
    // Twelve bytes of header fields, then two of configuration: 14 in all. The profile is a
    // little-endian 16-bit field at offset 2, whereas the configuration goes in high byte first.
    std::vector<UINT8> data(12, 0);
    data[2] = 0xFE;
    data.push_back(static_cast<UINT8>(config >> 8));
    data.push_back(static_cast<UINT8>(config & 0xFF));
    return data;
}

}  // namespace

// Detach hands the only reference to the caller, who has to release it.
HRESULT AacEncoderTransform::Create(IMFTransform** transform) {
    if (transform == nullptr) return E_POINTER;
    *transform = MakeComObject<AacEncoderTransform>().Detach();
    return S_OK;
}

UINT16 AacEncoderTransform::AudioSpecificConfig(UINT32 sampleRate, UINT32 channels) {
    // object type 2 (5 bits) | frequency index (4) | channel configuration (4) | 000
    return static_cast<UINT16>(((sampleRate == 44100 ? 0x240u : 0x230u) | channels) << 3);
}

AacEncoderTransform::AacEncoderTransform() { MFCreateAttributes(attributes_.ReleaseAndGetAddressOf(), 1); }

HRESULT AacEncoderTransform::ParseInputType(IMFMediaType* type, AacFormat* format) {
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_PCM)
        return Invalid("Input type is not PCM audio", "AacEncoderTransform::ParseInputType");
    const UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    // A type without a block alignment counts as packed; only a stated value that contradicts the
    // channel count is refused.
    const UINT32 blockAlign = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    if (bits != 16 || !SupportedLayout(rate, channels) || blockAlign != channels * 2)
        return Invalid(
            stringf("Unsupported PCM input: %u bits, %u Hz, %u channels, block %u", bits, rate, channels, blockAlign),
            "AacEncoderTransform::ParseInputType");
    *format = AacFormat{rate, channels, 0};
    return S_OK;
}

HRESULT AacEncoderTransform::ParseOutputType(IMFMediaType* type, AacFormat* format) {
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_AAC)
        return Invalid("Output type is not AAC audio", "AacEncoderTransform::ParseOutputType");
    const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    // Bit depth and payload type may be left out and take the accepted defaults. Rate, channels
    // and bytes per second default to 0, which the check below refuses.
    const UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    const UINT32 payload = MFGetAttributeUINT32(type, MF_MT_AAC_PAYLOAD_TYPE, 0);
    const UINT32 bytesPerSecond = MFGetAttributeUINT32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);
    // AAC carries at most 6144 bits per channel and frame.
    const UINT64 maxBytesPerSecond = 6144ull / 8 * channels * rate / AacEncoder::kFrameSamples;
    // With 1024-sample frames, stereo at 48000 Hz may use up to 768 * 2 * 48000 / 1024 = 72000
    // bytes per second.
    if (!SupportedLayout(rate, channels) || bits != 16 || payload != 0 || bytesPerSecond == 0 ||
        bytesPerSecond > maxBytesPerSecond)
        return Invalid(stringf("Unsupported AAC output: %u Hz, %u channels, %u bits, payload %u, %u bytes/s", rate,
                               channels, bits, payload, bytesPerSecond),
                       "AacEncoderTransform::ParseOutputType");
    *format = AacFormat{rate, channels, bytesPerSecond};
    return S_OK;
}

HRESULT AacEncoderTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                             DWORD* outputMaximum) {
    return SingleStreamTransform::GetStreamLimits(inputMinimum, inputMaximum, outputMinimum, outputMaximum);
}

HRESULT AacEncoderTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    return SingleStreamTransform::GetStreamCount(inputStreams, outputStreams);
}

HRESULT AacEncoderTransform::GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) {
    if (streamInfo == nullptr) return E_POINTER;
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    *streamInfo = MFT_INPUT_STREAM_INFO{0, 0, 0, 0, 0};
    // Before an input type is set the size stays 0, as the channel count is not known yet.
    if (inputType_) streamInfo->cbSize = input_.channels * 2;  // one sample frame
    return S_OK;
}

HRESULT AacEncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    if (streamInfo == nullptr) return E_POINTER;
    if (outputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    // The size depends on the channel count, so it needs the output type: stereo asks for 768 * 2
    // = 1536 bytes.
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The largest access unit: 6144 bits per channel.
    *streamInfo = MFT_OUTPUT_STREAM_INFO{MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER,
                                         768 * output_.channels, 0};
    return S_OK;
}

// Takes no lock: attributes_ is assigned in the constructor and not replaced afterwards.
HRESULT AacEncoderTransform::GetAttributes(IMFAttributes** attributes) { return CopyToOut(attributes_, attributes); }

HRESULT AacEncoderTransform::GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    static constexpr UINT32 kRates[] = {44100, 48000};
    static constexpr UINT32 kChannels[] = {1, 2, 6};
    // Two rates times three layouts make indexes 0 to 5, with the channels varying fastest. Index
    // 4 gives rate 4 / 3 = 1 (48000 Hz) and layout 4 % 3 = 1 (stereo).
    if (typeIndex >= std::size(kRates) * std::size(kChannels)) return MF_E_NO_MORE_TYPES;
    const UINT32 rate = kRates[typeIndex / std::size(kChannels)];
    const UINT32 channels = kChannels[typeIndex % std::size(kChannels)];
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    available->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    available->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    available->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    available->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    available->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    available->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * 2);
    *type = available.Detach();
    return S_OK;
}

HRESULT AacEncoderTransform::GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (outputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    // The one type offered copies the input's rate and channels, so there is nothing to offer
    // before the input type is set. SetOutputType itself accepts either order.
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (typeIndex > 0) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    available->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    available->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    available->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, input_.sampleRate);
    available->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, input_.channels);
    // Bytes per second, so 576 or 96 kbit/s. Both stay under the ceiling in ParseOutputType for
    // the supported rates, so the offered type is accepted when handed back.
    available->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, input_.channels == 6 ? 72000 : 12000);
    available->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    *type = available.Detach();
    return S_OK;
}

HRESULT AacEncoderTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
    if (type == nullptr) {
        // The encoder stays open, but Ready() turns false, so samples are refused until a type is
        // set again.
        if (!testOnly) inputType_ = nullptr;
        return S_OK;
    }
    AacFormat format;
    HRESULT hr = ParseInputType(type, &format);
    // With both types set, neither can move to another rate or layout alone. To go from 44100 to
    // 48000 Hz the caller first clears one type with null, then sets the two new ones.
    if (SUCCEEDED(hr) && outputType_ &&
        (format.sampleRate != output_.sampleRate || format.channels != output_.channels))
        hr = Invalid("Input rate or channels differ from the output's", "AacEncoderTransform::SetInputType");
    // Nothing has been stored up to here, so a refused or merely tested type leaves the current
    // stream untouched.
    if (FAILED(hr) || testOnly) return hr;
    inputType_ = type;
    input_ = format;
    // Setting a type while the other is present reopens the encoder, even if the format is the
    // same, and so drops waiting units and the time count.
    return OpenEncoder();
}

HRESULT AacEncoderTransform::SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) {
    if (outputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
    if (type == nullptr) {
        if (!testOnly) outputType_ = nullptr;
        return S_OK;
    }
    AacFormat format;
    HRESULT hr = ParseOutputType(type, &format);
    if (SUCCEEDED(hr) && inputType_ && (format.sampleRate != input_.sampleRate || format.channels != input_.channels))
        hr = Invalid("Output rate or channels differ from the input's", "AacEncoderTransform::SetOutputType");
    if (FAILED(hr) || testOnly) return hr;
    outputType_ = type;
    output_ = format;
    return OpenEncoder();
}

// Opens once both types are known and puts the configuration on the output type.
HRESULT AacEncoderTransform::OpenEncoder() {
    if (!inputType_ || !outputType_) return S_OK;
    // The media type counts bytes and the encoder bits: 12000 bytes per second become 96000 bit/s.
    if (!encoder_.Open(static_cast<int>(output_.sampleRate), static_cast<int>(output_.channels),
                       static_cast<int64_t>(output_.bytesPerSecond) * 8)) {
        // Dropping the output type keeps Ready() false after a failed open. The input type stays,
        // so setting the output type again retries.
        outputType_ = nullptr;
        return E_FAIL;
    }
    const UINT16 config = AudioSpecificConfig(output_.sampleRate, output_.channels);
    const auto& encoderConfig = encoder_.Config();
    // The blob below is built from the computed value, so the encoder must agree with it or
    // decoders would be set up for another stream. Only the first two bytes are compared; an
    // encoder may append more.
    if (encoderConfig.size() < 2 || encoderConfig[0] != (config >> 8) || encoderConfig[1] != (config & 0xFF)) {
        NUV_LOG_ERROR(stringf("AAC encoder configuration differs from 0x%04X", config),
                      "AacEncoderTransform::OpenEncoder");
        outputType_ = nullptr;
        return E_FAIL;
    }
    const auto userData = UserData(config);
    // Units and times of the previous stream must not run on into the one just opened.
    Restart();
    return outputType_->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
}

HRESULT AacEncoderTransform::GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) {
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(inputType_, type);
}

HRESULT AacEncoderTransform::GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) {
    if (outputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(outputType_, type);
}

// Clears only this class's queue and count; the encoder is reset or reopened by the caller.
// baseTime_ may stay stale because the next input overwrites it while baseTimeSet_ is false.
void AacEncoderTransform::Restart() {
    pending_.clear();
    baseTimeSet_ = false;
    inputFrames_ = 0;
}

HRESULT AacEncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    std::lock_guard lock(mutex_);
    switch (message) {
        // An encoder that is not open has nothing to reset, so the flush succeeds.
        case MFT_MESSAGE_COMMAND_FLUSH: Restart(); return !encoder_.IsOpen() || encoder_.Reset() ? S_OK : E_FAIL;
        case MFT_MESSAGE_COMMAND_DRAIN: {
            if (!encoder_.IsOpen()) return S_OK;
            std::vector<AacUnit> units;
            const bool drained = encoder_.Drain(&units);
            // Appended behind units already waiting, which keeps the stream in order. Units given
            // before a failed drain are kept as well.
            for (AacUnit& unit : units) pending_.push_back(std::move(unit));
            return drained ? S_OK : E_FAIL;
        }
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        default: return E_NOTIMPL;
    }
}

HRESULT AacEncoderTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD) {
    if (sample == nullptr) return E_POINTER;
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mutex_);
    if (!Ready()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Checked before the push, so the backlog can pass one second by the length of one sample. The
    // caller has to take output before offering the same sample again.
    if (encoder_.BufferedFrames() >= input_.sampleRate) return MF_E_NOTACCEPTING;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    // The pointer is valid only until Unlock, so the push has to come in between.
    encoder_.Push(data, length);
    buffer->Unlock();
    LONGLONG time = 0;
    const bool stamped = SUCCEEDED(sample->GetSampleTime(&time));
    // Still under the lock of the push, so ProcessOutput cannot stamp a unit between the new audio
    // and its time correction.
    FollowInputTime(stamped, time, length);
    return S_OK;
}

void AacEncoderTransform::FollowInputTime(bool stamped, LONGLONG time, DWORD length) {
    if (!baseTimeSet_) {
        baseTime_ = stamped ? time : 0;  // an unstamped first sample starts the stream at 0
        baseTimeSet_ = true;
        inputFrames_ = 0;
    }
    // Worked out from the total each time, so rounding does not add up over the inputs. At 48000
    // Hz, 48000 frames after a base of 0 give 10000000, which is one second.
    const LONGLONG counted = baseTime_ + inputFrames_ * kHundredNsPerSecond / input_.sampleRate;
    // An unstamped sample has no stray and simply continues the count.
    const LONGLONG stray = stamped ? time - counted : 0;
    // The units still to come out follow this input's time (the first few
    // hold up to a frame and the encoder's delay of audio from before it).
    if (stray > kResyncTolerance || stray < -kResyncTolerance) baseTime_ += stray;
    // Frames keep counting through a resync, because unit indexes also run from the start of the
    // stream; only the base moves. If the count says 10000000 and a sample is stamped 10050000,
    // the base stays; at 10200000 it moves by 200000. For stereo, 4096 bytes are 1024 frames.
    inputFrames_ += length / (2 * input_.channels);
}

LONGLONG AacEncoderTransform::UnitTime(int64_t index) const {
    // Stamped with the capture time of what a decoder plays from it, so audio
    // lines up with video: the priming samples shift every unit by the delay.
    const int64_t firstSample = index * AacEncoder::kFrameSamples - encoder_.Delay();
    return baseTime_ + firstSample * kHundredNsPerSecond / output_.sampleRate;
}

HRESULT AacEncoderTransform::Write(const AacUnit& unit, IMFSample* sample) {
    const HRESULT hr = SingleStreamTransform::WriteBytes(unit.bytes, sample, "AacEncoderTransform::ProcessOutput");
    if (FAILED(hr)) return hr;
    sample->SetSampleTime(UnitTime(unit.index));
    // Taken as the distance to the next unit's time, so consecutive units meet without gaps. At
    // 48000 Hz a 1024-sample frame lasts 213333.3 units, and the durations come out as 213333 or
    // 213334.
    sample->SetSampleDuration(UnitTime(unit.index + 1) - UnitTime(unit.index));
    return S_OK;
}

HRESULT AacEncoderTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                           DWORD* status) {
    if (HRESULT hr = SingleStreamTransform::BeginProcessOutput(outputBufferCount, outputSamples, status); FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    MFT_OUTPUT_DATA_BUFFER& output = outputSamples[0];
    if (!Ready()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The encoder is asked only when the queue is empty; otherwise a newer unit would overtake
    // those waiting.
    if (pending_.empty()) {
        // The steady path: the unit goes from scratch_, whose bytes keep their memory.
        const AacEncoder::Result next = encoder_.Next(&scratch_);
        if (next == AacEncoder::Result::Failed) return E_FAIL;
        if (next == AacEncoder::Result::NeedInput) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        // By now the unit has left the encoder, so even a missing sample must not end the call
        // before the unit is queued.
        const HRESULT written = output.pSample ? Write(scratch_, output.pSample) : E_INVALIDARG;
        // Copied, not moved, so that scratch_ keeps its buffer.
        if (FAILED(written)) pending_.push_back(scratch_);  // the unit stays for the next call
        return written;
    }
    if (output.pSample == nullptr) return E_INVALIDARG;  // this encoder does not provide samples
    const HRESULT hr = Write(pending_.front(), output.pSample);
    if (FAILED(hr)) return hr;  // the unit stays for the next call
    // Removed only after a successful write, so a caller whose buffer was too small can retry with
    // a larger one and lose nothing.
    pending_.pop_front();
    return S_OK;
}
