#include <gtest/gtest.h>

#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

namespace {

TEST(MediaObjectsTest, SampleKeepsBufferAndTimeAndCountsReferences) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(64, buffer.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    EXPECT_EQ(buffer->AddRef(), 3u);  // ours, the sample's, this one
    EXPECT_EQ(buffer->Release(), 2u);
    LONGLONG time = 0;
    EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    sample->SetSampleTime(333333);
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 333333);
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(sample.As(&attributes), S_OK);
    ComPtr<IMFMediaType> notAType;
    EXPECT_EQ(sample.As(&notAType), E_NOINTERFACE);
}

TEST(MediaObjectsTest, MediaTypeStoresTypedItemsInOrder) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.ReleaseAndGetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    type->SetUINT32(MF_MT_AVG_BITRATE, 3000000);
    UINT32 count = 0;
    type->GetCount(&count);
    EXPECT_EQ(count, 3u);
    GUID key{};
    PROPVARIANT value;
    ASSERT_EQ(type->GetItemByIndex(1, &key, &value), S_OK);
    EXPECT_EQ(key, MF_MT_FRAME_SIZE);
    EXPECT_EQ(value.uhVal, (1280ull << 32) | 720);
    UINT32 wrongType = 0;
    EXPECT_EQ(type->GetUINT32(MF_MT_FRAME_SIZE, &wrongType), MF_E_INVALIDTYPE);
    EXPECT_EQ(type->GetUINT32(MF_MT_SUBTYPE, &wrongType), MF_E_ATTRIBUTENOTFOUND);
    GUID major{};
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    EXPECT_EQ(GuidToString(MFVideoFormat_NV12), "{3231564E-0000-0010-8000-00AA00389B71}");
}

}  // namespace
