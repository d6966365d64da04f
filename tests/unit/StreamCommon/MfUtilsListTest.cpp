/*
 * Checks the MfUtils listings of encoders and decoders, and the logging of a transform's output
 * types. The fixture registers two local transforms and removes them after each test, so the
 * listings have known entries to find. Results are judged both by the returned lists and by the
 * lines written to the shared test log, counted from a mark taken when the fixture is built.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MfUtilsTestSupport.h"
#include "StreamCommon/MfUtils.h"

namespace {

// Class ids made up for the test; they identify the entries in a listing regardless of what else
// is registered.
constexpr GUID kHardwareAac{0x0B1D0001, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kH264Decoder{0x0B1D0002, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// Transforms registered for the test; the listings never activate them.
class MfUtilsListTest : public testing::Test {
protected:
    void SetUp() override {
        const MFT_REGISTER_TYPE_INFO aac{MFMediaType_Audio, MFAudioFormat_AAC};
        const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
        // A factory that fails, since listing needs only the registered data and creates no
        // transform.
        auto never = [](IMFTransform**) { return E_NOTIMPL; };
        // An encoder is registered by what it produces, so AAC is its output type and it has no
        // input types. The decoder below is the reverse, with H264 as its input type. The two also
        // differ in the hardware flag, which the first test filters on.
        ASSERT_EQ(MFTRegisterLocal(never, MFT_CATEGORY_AUDIO_ENCODER, L"Test Hardware AAC", kHardwareAac,
                                   MFT_ENUM_FLAG_HARDWARE, 0, nullptr, 1, &aac),
                  S_OK);
        ASSERT_EQ(MFTRegisterLocal(never, MFT_CATEGORY_VIDEO_DECODER, L"Test H264 Decoder", kH264Decoder,
                                   MFT_ENUM_FLAG_SYNCMFT, 1, &h264, 0, nullptr),
                  S_OK);
    }
    // Registrations are process-wide, so leaving them would change the listings seen by later
    // tests.
    void TearDown() override {
        MFTUnregisterLocalByCLSID(kHardwareAac);
        MFTUnregisterLocalByCLSID(kH264Decoder);
    }

    static bool Lists(const std::vector<EncoderInfo>& list, const GUID& clsid) {
        return std::any_of(list.begin(), list.end(), [&](const EncoderInfo& info) { return info.clsid == clsid; });
    }
    // Set before SetUp runs. Log searches start here, so lines from earlier tests in the same
    // process do not count.
    size_t mark = TestLogFile::Instance().LineCount();
};

TEST_F(MfUtilsListTest, HardwareOnlyListsOnlyHardwareTransforms) {
    std::vector<EncoderInfo> all{EncoderInfo{"kept", GUID_NULL, ""}};
    ASSERT_TRUE(MfUtils::GetAACEncodersInfo(false, &all));
    EXPECT_EQ(all.front().friendlyName, "kept");  // appended, never cleared
    // Without the hardware filter the hardware transform is still listed: false means no
    // restriction, not software only.
    EXPECT_TRUE(Lists(all, kHardwareAac));

    std::vector<EncoderInfo> hardware;
    ASSERT_TRUE(MfUtils::GetAACEncodersInfo(true, &hardware));
    // An exact count, so a software AAC encoder in the list would fail the test.
    ASSERT_EQ(hardware.size(), 1u);
    EXPECT_EQ(hardware[0].friendlyName, "Test Hardware AAC");
    EXPECT_EQ(hardware[0].clsidString, GuidToString(kHardwareAac));
}

TEST_F(MfUtilsListTest, TypeFilterSideDependsOnTheListing) {
    std::vector<EncoderInfo> decoders, encoders;
    ASSERT_TRUE(MfUtils::GetH264DecodersInfo(false, &decoders));
    EXPECT_TRUE(Lists(decoders, kH264Decoder));
    ASSERT_TRUE(MfUtils::GetH264EncodersInfo(false, &encoders));
    // The decoder has H264 on its input side, while the encoder listing matches on output.
    EXPECT_FALSE(Lists(encoders, kH264Decoder));
    // Appends to the list that already holds the H264 decoders; the AAC encoder must not be among
    // the additions.
    EXPECT_TRUE(MfUtils::GetAACDecodersInfo(false, &decoders));
    EXPECT_FALSE(Lists(decoders, kHardwareAac));
}

TEST_F(MfUtilsListTest, NothingFoundLeavesTheListAsItWas) {
    constexpr GUID kNoCategory{0x0B1D0003, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
    std::vector<EncoderInfo> list{EncoderInfo{"kept", kH264Decoder, "x"}};
    // Finding nothing is still success: the call returns true and only writes a debug line.
    EXPECT_TRUE(MfUtils::GetEncodersInfo(kNoCategory, {MFMediaType_Video, MFVideoFormat_H264}, false, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].friendlyName, "kept");
    EXPECT_EQ(
        TestLogFile::Instance().LinesWith({"DEBUG", "[MfUtils::GetEncodersInfo@", "No encoder found"}, mark).size(),
        1u);
}

TEST_F(MfUtilsListTest, WrappersRejectANullList) {
    using Wrapper = bool (*)(bool, std::vector<EncoderInfo>*);
    // The name is the text expected in the log, so each wrapper must report the null list under
    // its own name.
    const std::pair<Wrapper, const char*> wrappers[] = {
        {MfUtils::GetH264EncodersInfo, "MfUtils::GetH264EncodersInfo"},
        {MfUtils::GetAACEncodersInfo, "MfUtils::GetAACEncodersInfo"},
        {MfUtils::GetH264DecodersInfo, "MfUtils::GetH264DecodersInfo"},
        {MfUtils::GetAACDecodersInfo, "MfUtils::GetAACDecodersInfo"},
    };
    for (auto [wrapper, name] : wrappers) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(wrapper(false, nullptr));
        // Exactly one line per wrapper, although the mark is the same for all four, because the
        // names differ.
        EXPECT_EQ(TestLogFile::Instance().LinesWith({"DEBUG", name, "Invalid parameter"}, mark).size(), 1u);
    }
}

// Offers `count` output types on stream 0; nothing else.
class TypesTransform final : public ComBase<IMFTransform> {
public:
    explicit TypesTransform(DWORD count) : count_(count) {}
    HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
        // Only stream 0 exists, and the check comes first, so a bad stream is reported whatever
        // the index.
        if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
        // Ends the enumeration: with a count of 2, indexes 0 and 1 give a type and index 2 gives
        // this code.
        if (index >= count_) return MF_E_NO_MORE_TYPES;
        ComPtr<IMFMediaType> created;
        MFCreateMediaType(created.GetAddressOf());
        created->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        // The rate differs per index (44100, then 44101), so a log line can be traced to its type.
        created->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100 + index);
        *type = created.Detach();
        return S_OK;
    }
    // The interface requires the remaining methods; they fail so that any use of them would be
    // noticed as an error.
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetOutputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override { return E_NOTIMPL; }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_NOTIMPL; }

private:
    DWORD count_;
};

TEST_F(MfUtilsListTest, PrintOutputAvailableTypesLogsEachType) {
    auto transform = MakeComObject<TypesTransform>(2);
    EXPECT_TRUE(MfUtils::PrintOutputAvailableTypes(transform.Get(), 0));
    const auto& log = TestLogFile::Instance();
    EXPECT_EQ(log.LinesWith({"DEBUG", "[MfUtils::PrintOutputAvailableTypes@", "[0]"}, mark).size(), 1u);
    EXPECT_EQ(log.LinesWith({"DEBUG", "[1]"}, mark).size(), 1u);
    // Index 2 must leave no numbered line: the end of the list is not logged as a type.
    EXPECT_TRUE(log.LinesWith({"[2]"}, mark).empty());
    // Matches only the second type, since the first one has the rate 44100. The text also fixes
    // the order of the items, major type before sample rate.
    EXPECT_EQ(
        log.LinesWith({"MFMediaType_Audio: MF_MT_MAJOR_TYPE=MFMediaType_Audio, MF_MT_AUDIO_SAMPLES_PER_SECOND=44101, "},
                      mark)
            .size(),
        1u);
    // A null transform, unlike an exhausted list, is a failure and is logged as an error.
    EXPECT_FALSE(MfUtils::PrintOutputAvailableTypes(nullptr, 0));
    EXPECT_EQ(log.LinesWith({"ERROR", "Invalid IMFTransform"}, mark).size(), 1u);
}

}  // namespace
