/*
 * Exercises the MfUtils helpers against the real media platform and compares return values,
 * reference counts and log lines with exact expectations. The start and shutdown tests run on
 * threads of their own, because COM state belongs to a thread. The device tests rely on the ALSA
 * configuration that MfUtilsTestSupport.h installs before main: no capture device, and a playback
 * endpoint that writes to a file. The remaining tests build activation objects, media types and
 * samples in memory and pass them to the helper under test. Failures are recognised by their log
 * text, so changing a message in MfUtils breaks tests here.
 */
#include "StreamCommon/MfUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "MfUtilsTestSupport.h"
#include "Platform/Devices/WideText.h"
#include "Platform/Media/Startup.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Runs `body` on a thread of its own, so COM starts uninitialised there.
template <class F>
void OnFreshThread(F body) {
    // Joining at once keeps locals captured by reference alive while the body runs, and puts its
    // log lines in the file before the caller looks for them. A failed ASSERT inside the body
    // leaves only the lambda, not the test around it.
    std::thread(body).join();
}

// Limits log checks to the running test. GoogleTest builds a new fixture for each test, so lines
// written by earlier tests lie before the mark and are not counted.
class MfUtilsTest : public testing::Test {
protected:
    // Taken during construction, before the test body can log anything.
    size_t mark = TestLogFile::Instance().LineCount();
    // The tests use the size of the result as a count: 1 proves that a message was written once,
    // and an empty result that it was not written.
    std::vector<std::string> Logged(std::initializer_list<std::string_view> parts) const {
        return TestLogFile::Instance().LinesWith(parts, mark);
    }
};

TEST_F(MfUtilsTest, StartAndShutdownOnOneThread) {
    OnFreshThread([] {
        EXPECT_TRUE(MfUtils::StartMF());
        EXPECT_TRUE(MfPlatformStarted());
        EXPECT_TRUE(MfUtils::ShutdownMF());
        EXPECT_FALSE(MfPlatformStarted());
        // COM was given back too: a new start succeeds.
        EXPECT_TRUE(MfUtils::StartMF());
        // Balances the second start, so the platform is not left running for later tests in the
        // same process.
        EXPECT_TRUE(MfUtils::ShutdownMF());
    });
}

TEST_F(MfUtilsTest, StartFailsWhenComIsAlreadyInitialised) {
    OnFreshThread([] {
        // S_OK, rather than S_FALSE, proves that COM was not yet initialised on this thread, so
        // the refusal below comes from this call alone.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_FALSE(MfUtils::StartMF());
        EXPECT_FALSE(MfPlatformStarted());
        // Undoes the test's own initialisation. If the failed StartMF had kept one too, the next
        // CoInitializeEx would return S_FALSE instead of S_OK.
        CoUninitialize();
        // The failed start left the thread's COM count as it found it.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
    EXPECT_EQ(Logged({"ERROR", "[MfUtils::StartMF@", "Failed to initialize COM"}).size(), 1u);
}

TEST_F(MfUtilsTest, ShutdownWithoutStartFails) {
    // A new thread has no StartMF behind it, so shutdown has nothing to give back and must return
    // false.
    OnFreshThread([] { EXPECT_FALSE(MfUtils::ShutdownMF()); });
    EXPECT_EQ(Logged({"ERROR", "[MfUtils::ShutdownMF@", "Failed to shutdown Media Foundation"}).size(), 1u);
}

TEST_F(MfUtilsTest, NoMicrophoneGivesOutOfRangeWithZeroAndZero) {
    // Index 0 is already one too many here, because the ALSA configuration offers no capture
    // device and the test devices are switched off.
    EXPECT_EQ(MfUtils::GetSourceDevice(SourceDeviceType::Audio, 0), nullptr);
    EXPECT_EQ(Logged({"ERROR", "[MfUtils::GetSourceDevice@",
                      "Requested device index (0) is out-of-range; total devices count: 0"})
                  .size(),
              1u);
}

TEST_F(MfUtilsTest, WrongDeviceTypeIsRejected) {
    // The cast makes a value that is neither Audio nor Video. It must be refused before devices
    // are listed, which the missing out-of-range line confirms.
    EXPECT_EQ(MfUtils::GetSourceDevice(static_cast<SourceDeviceType>(2), 0), nullptr);
    EXPECT_EQ(Logged({"ERROR", "[MfUtils::GetSourceDevice@", "Wrong source device type"}).size(), 1u);
    EXPECT_TRUE(Logged({"out-of-range"}).empty());  // nothing was enumerated
}

TEST_F(MfUtilsTest, TestDevicesComeFirstAndBelongToTheCaller) {
    // The shared set-up removes this variable from the environment, so only tests that set it
    // themselves see the test devices.
    ScopedEnv devices("NUV_TEST_DEVICES", "1");
    struct Case {
        SourceDeviceType type;
        const char* name;
    };
    for (const Case& c : {Case{SourceDeviceType::Video, "nuvstream Test Camera"},
                          Case{SourceDeviceType::Audio, "nuvstream Test Microphone"}}) {
        SCOPED_TRACE(c.name);
        // Attach takes over the pointer without adding a reference. This is right only because
        // GetSourceDevice hands its reference to the caller; the count check below would show a
        // different arrangement.
        ComPtr<IMFActivate> device = ComPtr<IMFActivate>::Attach(MfUtils::GetSourceDevice(c.type, 0));
        ASSERT_TRUE(device);
        LPWSTR name = nullptr;
        UINT32 length = 0;
        // The attribute store allocates the string for the caller, hence the CoTaskMemFree after
        // the comparison.
        ASSERT_EQ(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length), S_OK);
        EXPECT_EQ(WideText::ToUtf8(name), c.name);
        CoTaskMemFree(name);
        // The caller holds the only reference.
        EXPECT_EQ(device->AddRef(), 2u);
        // AddRef returned 1 + 1 = 2, and this Release brings the count back to 1, leaving the last
        // reference to the ComPtr.
        EXPECT_EQ(device->Release(), 1u);
    }
    // The total in the message is left unchecked, since real cameras on the machine may add to the
    // test devices.
    EXPECT_EQ(MfUtils::GetSourceDevice(SourceDeviceType::Video, 1000), nullptr);
    EXPECT_EQ(Logged({"Requested device index (1000) is out-of-range"}).size(), 1u);
}

TEST_F(MfUtilsTest, MalformedTestDeviceFormatLeavesTheDeviceOut) {
    ScopedEnv devices("NUV_TEST_DEVICES", "1");
    // Despite the variable's name this sets the microphone's format. The bad value must not fall
    // back to a default format: the device disappears and the total drops to 0.
    ScopedEnv camera("NUV_TEST_MICROPHONE", "48000xstereo");
    EXPECT_EQ(MfUtils::GetSourceDevice(SourceDeviceType::Audio, 0), nullptr);
    EXPECT_EQ(Logged({"ERROR", "Invalid NUV_TEST_MICROPHONE \"48000xstereo\""}).size(), 1u);
    EXPECT_EQ(Logged({"total devices count: 0"}).size(), 1u);
}

// A transform's activation object as the registry lists them.
ComPtr<IMFActivate> TransformActivate(const wchar_t* name, const GUID* clsid) {
    // GetEncoderInfo is tested on attributes alone, so the factory has no transform to offer and
    // just returns an error.
    auto activate = MakeComObject<FactoryActivate>([](IUnknown**) { return E_NOTIMPL; });
    // A null argument leaves the attribute unset, which is how the tests get an activation object
    // without a name or without a class id.
    if (name) activate->SetString(MFT_FRIENDLY_NAME_Attribute, name);
    if (clsid) activate->SetGUID(MFT_TRANSFORM_CLSID_Attribute, *clsid);
    // The returned pointer takes its own reference before the local one is dropped, so the object
    // survives the return.
    return ComPtr<IMFActivate>(activate.Get());
}

// Its distinct digits make a wrong field or byte order visible. The first three fields print as
// numbers, the last eight bytes in array order with a hyphen after the second:
// {12345678-9ABC-DEF0-0123-456789ABCDEF}.
constexpr GUID kClsid{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST_F(MfUtilsTest, EncoderInfoReadsNameAndClassId) {
    // The stale values show that fields are really overwritten and not merely left alone.
    EncoderInfo info{"stale", kClsid, "stale"};
    // The temporary activation object lives until the end of the full expression, so the raw
    // pointer from Get stays valid throughout the call.
    ASSERT_TRUE(MfUtils::GetEncoderInfo(TransformActivate(L"Fake H264 Encoder MFT", &kClsid).Get(), &info));
    EXPECT_EQ(info.friendlyName, "Fake H264 Encoder MFT");
    EXPECT_EQ(info.clsid, kClsid);
    EXPECT_EQ(info.clsidString, "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
}

TEST_F(MfUtilsTest, EncoderInfoWithoutNameKeepsTheClassId) {
    EncoderInfo info{"stale", GUID_NULL, ""};
    ASSERT_TRUE(MfUtils::GetEncoderInfo(TransformActivate(nullptr, &kClsid).Get(), &info));
    EXPECT_EQ(info.friendlyName, "");
    EXPECT_EQ(info.clsid, kClsid);
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters; a terminating null counted by
    // mistake would give 39.
    EXPECT_EQ(info.clsidString.size(), 38u);
    EXPECT_EQ(Logged({"DEBUG", "MF Activate object has no friendly name"}).size(), 1u);
}

TEST_F(MfUtilsTest, EncoderInfoFailures) {
    EncoderInfo info{"stale", kClsid, "stale"};
    // The error text contains "No Id", so the friendly name has to be read before the class id.
    // Swapping the two reads would lose the name from the message.
    EXPECT_FALSE(MfUtils::GetEncoderInfo(TransformActivate(L"No Id", nullptr).Get(), &info));
    EXPECT_EQ(Logged({"ERROR", "Failed to get GUID No Id (MFT_TRANSFORM_CLSID_Attribute); hr = 0xC00D36E6"}).size(),
              1u);
    EXPECT_EQ(info.clsid, GUID_NULL);  // reset before reading

    EXPECT_FALSE(MfUtils::GetEncoderInfo(TransformActivate(L"x", &kClsid).Get(), nullptr));
    // A null output parameter is reported at DEBUG level only; the next check makes sure that it
    // does not also appear as an error.
    EXPECT_EQ(Logged({"DEBUG", "[MfUtils::GetEncoderInfo@", "EncoderInfo parameter is NULL"}).size(), 1u);
    EXPECT_TRUE(Logged({"ERROR", "EncoderInfo parameter is NULL"}).empty());
}

TEST_F(MfUtilsTest, MediaTypeOfAVideoFrame) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    // Size and ratios are stored as one 64-bit value with the first number in the upper half: 1280
    // and 720 become 1280 * 2^32 + 720 = 5497558139600. The text must show the two halves, not
    // that number.
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, 2);
    // The major type's name comes first, then the items in the order they were set. Each item ends
    // in a comma and a space, the last one included.
    EXPECT_EQ(MfUtils::MediaTypeToString(type.Get()),
              "MFMediaType_Video: MF_MT_MAJOR_TYPE=MFMediaType_Video, MF_MT_SUBTYPE=MFVideoFormat_NV12, "
              "MF_MT_FRAME_SIZE=W:1280 H: 720, MF_MT_FRAME_RATE=30/1, MF_MT_PIXEL_ASPECT_RATIO=1:1, "
              "MF_MT_INTERLACE_MODE=2, ");
}

TEST_F(MfUtilsTest, MediaTypeValuesByItemType) {
    // Serves as major type, as attribute value and as attribute key, to check that a GUID without
    // a known name is printed in braces in all three places.
    constexpr GUID kUnknownKey{0xAABBCCDD, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB}};
    const std::wstring longText(200, L'x');
    struct Case {
        const char* what;
        std::function<void(IMFMediaType*)> set;
        std::string expected;  // after the unknown major type
    };
    // Each row adds one item to a type that has only its major type. 1 << 40 needs more than 32
    // bits, so a value cut to 32 bits would print 0. The accented letter becomes the two UTF-8
    // bytes C3 A9, and the 200-character string is replaced by a marker instead of being
    // shortened.
    const Case cases[] = {
        {"uint64", [](IMFMediaType* t) { t->SetUINT64(MF_MT_AVG_BITRATE, 1ull << 40); },
         "MF_MT_AVG_BITRATE=1099511627776, "},
        {"double", [](IMFMediaType* t) { t->SetDouble(MF_MT_AVG_BIT_ERROR_RATE, 0.5); },
         "MF_MT_AVG_BIT_ERROR_RATE=0.500000, "},
        {"unknown guid value", [&](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, kUnknownKey); },
         "MF_MT_SUBTYPE={AABBCCDD-1122-3344-5566-77889900AABB}, "},
        {"unknown key", [&](IMFMediaType* t) { t->SetUINT32(kUnknownKey, 7); },
         "{AABBCCDD-1122-3344-5566-77889900AABB}=7, "},
        {"string", [](IMFMediaType* t) { t->SetString(MF_MT_ORIGINAL_4CC, L"caf\u00e9"); },
         "MF_MT_ORIGINAL_4CC=caf\xC3\xA9, "},
        {"string too long", [&](IMFMediaType* t) { t->SetString(MF_MT_ORIGINAL_4CC, longText.c_str()); },
         "MF_MT_ORIGINAL_4CC=<Too Long>, "},
        {"blob", [](IMFMediaType* t) { t->SetBlob(MF_MT_USER_DATA, reinterpret_cast<const UINT8*>("ab"), 2); },
         "MF_MT_USER_DATA=<BLOB>, "},
        {"interface", [](IMFMediaType* t) { t->SetUnknown(MF_MT_WRAPPED_TYPE, t); }, "MF_MT_WRAPPED_TYPE=<UNK>, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
        // A major type without a known name gives the prefix "Other", yet still appears as the
        // first item with its GUID.
        type->SetGUID(MF_MT_MAJOR_TYPE, kUnknownKey);
        c.set(type.Get());
        EXPECT_EQ(MfUtils::MediaTypeToString(type.Get()),
                  "Other: MF_MT_MAJOR_TYPE={AABBCCDD-1122-3344-5566-77889900AABB}, " + c.expected);
        // A type stored in its own attributes holds a reference to itself. Without this the count
        // would never reach zero and the object would leak.
        type->DeleteAllItems();  // the interface case refers to the type itself
    }
    EXPECT_EQ(MfUtils::MediaTypeToString(nullptr), "");
    ComPtr<IMFMediaType> noMajorType;
    ASSERT_EQ(MFCreateMediaType(noMajorType.GetAddressOf()), S_OK);
    // The item is there to show that a missing major type empties the whole text, not just the
    // prefix.
    noMajorType->SetUINT32(MF_MT_SAMPLE_SIZE, 4);
    EXPECT_EQ(MfUtils::MediaTypeToString(noMajorType.Get()), "");
}

TEST_F(MfUtilsTest, KnownGuidNames) {
    // Pins the size of the name table, so adding or removing a name means changing this number as
    // well.
    EXPECT_EQ(MfUtils::KnownGuidNameCount(), 138u);
    struct Case {
        GUID guid;
        const char* name;
    };
    const Case cases[] = {
        {MF_MT_MAJOR_TYPE, "MF_MT_MAJOR_TYPE"},
        {MF_MT_ORIGINAL_WAVE_FORMAT_TAG, "MF_MT_ORIGINAL_WAVE_FORMAT_TAG"},
        {MFMediaType_FileTransfer, "MFMediaType_FileTransfer"},
        {MFVideoFormat_I420, "MFVideoFormat_I420"},
        {MFVideoFormat_IYUV, "MFVideoFormat_IYUV"},
        {MFVideoFormat_RGB32, "MFVideoFormat_RGB32"},
        {MFAudioFormat_ADTS, "MFAudioFormat_ADTS"},
        {MFAudioFormat_PCM, "MFAudioFormat_PCM"},
    };
    for (const Case& c : cases) {
        const char* name = MfUtils::GuidToName(c.guid);
        // Fatal, because a null name must not go on to the string comparison; the message tells
        // which GUID was not found.
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    // Null is the answer for a GUID outside the table, even for one that the platform itself
    // defines.
    EXPECT_EQ(MfUtils::GuidToName(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME), nullptr);
}

TEST_F(MfUtilsTest, SampleHelpers) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MfUtils::CreateSingleBufferIMFSample(1000, sample.GetAddressOf()), S_OK);
    DWORD count = 0, length = 99;
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    buffer->GetMaxLength(&length);
    EXPECT_EQ(length, 1000u);
    buffer->GetCurrentLength(&length);
    // A new buffer has room for 1000 bytes but holds none. Whoever fills it must also set the
    // current length, or readers see it as empty.
    EXPECT_EQ(length, 0u);

    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ComPtr<IMFSample> generated;
    // Sample times count units of 100 ns, so 123456789 is about 12.35 seconds; it must come back
    // unrounded.
    ASSERT_TRUE(MfUtils::GenerateIMFSample(bytes, 5, 123456789, generated.GetAddressOf()));
    LONGLONG time = 0;
    ASSERT_EQ(generated->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 123456789);
    // The pointer still holds the first sample's buffer, which is released here before the new one
    // is stored.
    ASSERT_EQ(generated->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    BYTE* data = nullptr;
    // Lock reports the current length. It is 5 only if GenerateIMFSample set it after copying, so
    // the comparison covers length and content together.
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(std::vector<BYTE>(data, data + length), std::vector<BYTE>(bytes, bytes + 5));
    buffer->Unlock();
}

TEST_F(MfUtilsTest, AudioOutputDevicePlaysSamples) {
    ComPtr<IMFMediaSink> sink;
    ASSERT_EQ(MfUtils::GetAudioOutputDevice(0, sink.GetAddressOf()), S_OK);
    ComPtr<IMFStreamSink> stream;
    ASSERT_EQ(sink->GetStreamSinkByIndex(0, stream.GetAddressOf()), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    ASSERT_EQ(stream->SetCurrentMediaType(type.Get()), S_OK);
    // 4410 frames of one 16-bit channel are 8820 bytes, a tenth of a second at 44100 Hz.
    std::vector<BYTE> pcm(4410 * 2);
    // Multiples of 7 modulo 256 repeat only after 256 bytes, so lost, doubled or swapped bytes
    // show up in the comparison.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<BYTE>(i * 7);
    ComPtr<IMFSample> sample;
    ASSERT_TRUE(MfUtils::GenerateIMFSample(pcm.data(), static_cast<DWORD>(pcm.size()), 0, sample.GetAddressOf()));
    EXPECT_EQ(stream->ProcessSample(sample.Get()), S_OK);
    // Comes before the file is read, because the comparison needs the complete output.
    EXPECT_EQ(sink->Shutdown(), S_OK);
    std::ifstream in(MfUtilsAlsaConfig::Instance().PlaybackFile(), std::ios::binary);
    const std::vector<BYTE> played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(played, pcm);
    // The test's own reference keeps the stream object alive after the shutdown, but it must
    // refuse further samples.
    EXPECT_EQ(stream->ProcessSample(sample.Get()), MF_E_SHUTDOWN);
}

TEST_F(MfUtilsTest, AudioOutputDeviceIndexOutOfRange) {
    ComPtr<IMFMediaSink> sink;
    // This error goes to standard output and not to the log, so it has to be captured; the text
    // must match to the final newline.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MfUtils::GetAudioOutputDevice(1000, sink.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The audio output device index was invalid.\n");
    EXPECT_FALSE(sink);
}

// One helper names both kinds of device; names come out as UTF-8.
TEST_F(MfUtilsTest, FriendlyNameIsLoggedAsUtf8OrItsAbsenceAsAnError) {
    const ComPtr<FactoryActivate> named = MakeComObject<FactoryActivate>([](IUnknown**) { return E_FAIL; });
    // The three special characters take 2, 3 and 4 bytes in UTF-8, covering the multi-byte
    // lengths, including a character beyond the 16-bit range.
    named->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, L"K\u00e4mera \u263A \U0001F3A5");
    // The last argument becomes the origin in the log line, so the entry names the calling runner
    // and not the helper.
    MfUtils::LogFriendlyName(named.Get(), "camera", "CameraRunner::Setup");
    EXPECT_EQ(
        Logged({"DEBUG", "[CameraRunner::Setup@", "Using camera: K\xC3\xA4mera \xE2\x98\xBA \xF0\x9F\x8E\xA5"}).size(),
        1u);
    const ComPtr<FactoryActivate> nameless = MakeComObject<FactoryActivate>([](IUnknown**) { return E_FAIL; });
    MfUtils::LogFriendlyName(nameless.Get(), "microphone", "MicrophoneRunner::Setup");
    EXPECT_EQ(Logged({"ERROR", "[MicrophoneRunner::Setup@", "Failed to get microphone friendly name"}).size(), 1u);
}

}  // namespace
