/*
 * Runs the H.264 and AAC encoder lookups through MFTEnumEx and checks that each finds exactly one
 * activation object, with the expected CLSID, a friendly name and a transform that can really be
 * created. A last query asks for asynchronous or hardware video encoders and must come back empty.
 */
#include "Platform/Codecs/PlatformTransforms.h"

#include <gtest/gtest.h>

#include "Platform/Codecs/AacEncoderTransform.h"
#include "Platform/Codecs/H264EncoderTransform.h"

namespace {

struct Query {
    const char* what;
    GUID category;
    UINT32 flags;
    MFT_REGISTER_TYPE_INFO input;
    MFT_REGISTER_TYPE_INFO output;
    GUID expected;
};

// The platform's encoders as the runners look for them, activated into working transforms.
TEST(PlatformTransformsTest, RunnersFindAndActivateThePlatformEncoders) {
    const Query queries[] = {
        {"H.264 runner",
         MFT_CATEGORY_VIDEO_ENCODER,
         MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
         {GUID_NULL, GUID_NULL},
         {MFMediaType_Video, MFVideoFormat_H264},
         CLSID_CMSH264EncoderMFT},
        {"AAC runner",
         MFT_CATEGORY_AUDIO_ENCODER,
         0,
         {MFMediaType_Audio, MFAudioFormat_PCM},
         {MFMediaType_Audio, MFAudioFormat_AAC},
         CLSID_AACMFTEncoder},
    };
    for (const Query& q : queries) {
        IMFActivate** activates = nullptr;
        UINT32 count = 0;
        // A GUID_NULL major type marks a query without an input filter. It has to become a null
        // pointer here, because a type made of zeros would be passed on as a filter of its own.
        const MFT_REGISTER_TYPE_INFO* input = q.input.guidMajorType == GUID_NULL ? nullptr : &q.input;
        ASSERT_EQ(MFTEnumEx(q.category, q.flags, input, &q.output, &activates, &count), S_OK) << q.what;
        ASSERT_EQ(count, 1u) << q.what;
        GUID clsid{};
        EXPECT_EQ(activates[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
        EXPECT_EQ(clsid, q.expected) << q.what;
        UINT32 nameLength = 0;
        EXPECT_EQ(activates[0]->GetStringLength(MFT_FRIENDLY_NAME_Attribute, &nameLength), S_OK);
        EXPECT_GT(nameLength, 0u);
        ComPtr<IMFTransform> transform;
        EXPECT_EQ(activates[0]->ActivateObject(IID_PPV_ARGS(transform.ReleaseAndGetAddressOf())), S_OK) << q.what;
        DWORD inputs = 0, outputs = 0;
        EXPECT_EQ(transform->GetStreamCount(&inputs, &outputs), S_OK);
        EXPECT_EQ(inputs + outputs, 2u);
        activates[0]->Release();
        // The caller owns the activation objects as well as the array that holds them, so the one
        // object is released before the array's memory is freed.
        CoTaskMemFree(activates);
    }
    // Without a hardware encoder the platform lists no asynchronous one.
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE, nullptr, nullptr,
                        &activates, &count),
              S_OK);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(activates);
}

}  // namespace
