/*
 * Checks how registered transforms are filtered, ordered and handed out as activation objects. The
 * first test gives Select two fixed lists, platform and local, and compares the resulting names in
 * order. The second follows entries of a registry of its own through Enumerate to ActivateObject.
 * The third goes through the process-wide MFTRegisterLocal, MFTEnumEx and
 * MFTUnregisterLocalByCLSID, so it has to take its registration out again or later enumerations
 * would see it.
 */
#include "Platform/Codecs/TransformRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr GUID kClsidA{0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kClsidB{0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kClsidC{0xC, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
constexpr GUID kClsidL{0x1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

const MFT_REGISTER_TYPE_INFO kH264{MFMediaType_Video, MFVideoFormat_H264};
const MFT_REGISTER_TYPE_INFO kNv12{MFMediaType_Video, MFVideoFormat_NV12};
const MFT_REGISTER_TYPE_INFO kYuy2{MFMediaType_Video, MFVideoFormat_YUY2};
const MFT_REGISTER_TYPE_INFO kAac{MFMediaType_Audio, MFAudioFormat_AAC};
// The null subtype matches every subtype of the major type, as the wildcard case below shows with
// NV12 and YUY2 inputs.
const MFT_REGISTER_TYPE_INFO kAnyVideo{MFMediaType_Video, GUID_NULL};

// The factory fails with E_NOTIMPL, a code the tests can recognise when ActivateObject passes it
// on, so no real transform is needed. The output is H.264 for each entry, whatever its category.
TransformRegistration Entry(std::wstring name, REFCLSID clsid, UINT32 flags, UINT32 merit,
                            std::vector<MFT_REGISTER_TYPE_INFO> inputs, REFGUID category = MFT_CATEGORY_VIDEO_ENCODER) {
    TransformRegistration entry;
    entry.factory = [](IMFTransform**) { return E_NOTIMPL; };
    entry.category = category;
    entry.name = std::move(name);
    entry.clsid = clsid;
    entry.flags = flags;
    entry.inputTypes = std::move(inputs);
    entry.outputTypes = {kH264};
    entry.merit = merit;
    return entry;
}

// Registration order gives merits 1, 5, 3, which differs from the sorted order 5, 3, 1, so a
// result shows whether sorting took place.
std::vector<TransformRegistration> Platform() {
    return {Entry(L"sync-low", kClsidA, MFT_ENUM_FLAG_SYNCMFT, 1, {kNv12}),
            Entry(L"hardware", kClsidB, MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE, 5, {kNv12}),
            Entry(L"sync-high", kClsidC, MFT_ENUM_FLAG_SYNCMFT, 3, {kNv12, kYuy2})};
}

// With merit 0, these entries can lead a sorted list only because they are local. They share one
// CLSID, and the case that lists everything still expects both, so entries are not merged by
// CLSID.
std::vector<TransformRegistration> Local() {
    return {Entry(L"local-async", kClsidL, MFT_ENUM_FLAG_ASYNCMFT, 0, {kNv12}),
            Entry(L"local-sync", kClsidL, MFT_ENUM_FLAG_SYNCMFT, 0, {kNv12})};
}

std::string Names(const std::vector<TransformRegistration>& entries) {
    std::string names;
    for (const auto& entry : entries) {
        if (!names.empty()) names += ",";
        // Narrows character by character, which is enough for the ASCII names used here.
        names += std::string(entry.name.begin(), entry.name.end());
    }
    return names;
}

struct SelectCase {
    const char* what;
    UINT32 flags;
    const MFT_REGISTER_TYPE_INFO* input;
    const MFT_REGISTER_TYPE_INFO* output;
    const char* expected;
};

TEST(TransformRegistryTest, SelectsByKindTypesAndOrder) {
    // Sorting puts local entries first and then orders the platform's by falling merit; without it
    // the platform's entries come first in registration order and the local ones last. The entry
    // named hardware also carries the asynchronous flag, yet only the hardware flag brings it in.
    const SelectCase cases[] = {
        {"0 = sync, local, sorted", 0, nullptr, &kH264, "local-sync,sync-high,sync-low"},
        {"sync unsorted keeps registration order", MFT_ENUM_FLAG_SYNCMFT, nullptr, &kH264,
         "sync-low,sync-high,local-sync"},
        {"sync|hardware|sorted", MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
         &kH264, "local-sync,hardware,sync-high,sync-low"},
        {"async alone does not list hardware", MFT_ENUM_FLAG_ASYNCMFT, nullptr, nullptr, "local-async"},
        {"hardware alone", MFT_ENUM_FLAG_HARDWARE, nullptr, nullptr, "hardware"},
        {"all, sorted", MFT_ENUM_FLAG_ALL | MFT_ENUM_FLAG_SORTANDFILTER, nullptr, nullptr,
         "local-async,local-sync,hardware,sync-high,sync-low"},
        {"input filter", MFT_ENUM_FLAG_SYNCMFT, &kYuy2, nullptr, "sync-high"},
        {"subtype wildcard", MFT_ENUM_FLAG_SYNCMFT, &kAnyVideo, &kH264, "sync-low,sync-high,local-sync"},
        {"output filter of another medium", MFT_ENUM_FLAG_ALL, nullptr, &kAac, ""},
    };
    for (const SelectCase& c : cases) {
        const auto selected =
            TransformRegistry::Select(Platform(), Local(), MFT_CATEGORY_VIDEO_ENCODER, c.flags, c.input, c.output);
        EXPECT_EQ(Names(selected), c.expected) << c.what;
    }
    EXPECT_TRUE(
        TransformRegistry::Select(Platform(), Local(), MFT_CATEGORY_AUDIO_ENCODER, 0, nullptr, nullptr).empty());
}

TEST(TransformRegistryTest, EnumerateReturnsDescribedActivationObjects) {
    TransformRegistry registry(Platform());
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(registry.Enumerate(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                                 &kH264, &activates, &count),
              S_OK);
    // Sorted by merit, index 0 is the hardware entry (5) and index 1 is sync-high (3), which is
    // why the first reports itself as asynchronous and the second does not.
    ASSERT_EQ(count, 3u);
    wchar_t name[32] = {};
    UINT32 length = 0;
    EXPECT_EQ(activates[0]->GetString(MFT_FRIENDLY_NAME_Attribute, name, 32, &length), S_OK);
    EXPECT_EQ(std::wstring(name), L"hardware");
    GUID clsid{};
    EXPECT_EQ(activates[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(clsid, kClsidB);
    EXPECT_EQ(MFGetAttributeUINT32(activates[0], MF_TRANSFORM_ASYNC, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(activates[1], MF_TRANSFORM_ASYNC, 0), 0u);
    // The factory's failure reaches the caller of ActivateObject.
    ComPtr<IMFTransform> transform;
    EXPECT_EQ(activates[1]->ActivateObject(IID_PPV_ARGS(transform.ReleaseAndGetAddressOf())), E_NOTIMPL);
    // A count of 0 after Release proves that the array held the last reference, also for the
    // object whose activation failed.
    for (UINT32 i = 0; i < count; ++i) EXPECT_EQ(activates[i]->Release(), 0u);
    CoTaskMemFree(activates);

    // The pointer still holds the freed array at this point, so the null check below shows that an
    // empty result overwrites it. There is then nothing to free.
    ASSERT_EQ(registry.Enumerate(MFT_CATEGORY_AUDIO_ENCODER, 0, nullptr, nullptr, &activates, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(activates, nullptr);
    // A missing output pointer is an error even when no entry would match.
    EXPECT_EQ(registry.Enumerate(MFT_CATEGORY_AUDIO_ENCODER, 0, nullptr, nullptr, nullptr, &count), E_POINTER);
}

TEST(TransformRegistryTest, LocalRegistrationIsListedFirstUntilUnregistered) {
    const MFT_REGISTER_TYPE_INFO inputs[] = {kNv12};
    const MFT_REGISTER_TYPE_INFO outputs[] = {kH264};
    ASSERT_EQ(MFTRegisterLocal([](IMFTransform**) { return E_FAIL; }, MFT_CATEGORY_VIDEO_ENCODER, L"test encoder",
                               kClsidL, MFT_ENUM_FLAG_SYNCMFT, 1, inputs, 1, outputs),
              S_OK);
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    const UINT32 runnerFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, runnerFlags, nullptr, &kH264, &activates, &count), S_OK);
    // Platform encoders may follow the local one, so only the first place is checked.
    ASSERT_GE(count, 1u);
    GUID clsid{};
    activates[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_EQ(clsid, kClsidL);
    for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
    CoTaskMemFree(activates);

    EXPECT_EQ(MFTUnregisterLocalByCLSID(kClsidL), S_OK);
    // The first call removed the registration, so a second one finds nothing under this CLSID.
    EXPECT_EQ(MFTUnregisterLocalByCLSID(kClsidL), HRESULT_NOT_FOUND);
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, runnerFlags, nullptr, &kH264, &activates, &count), S_OK);
    for (UINT32 i = 0; i < count; ++i) {
        activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
        EXPECT_NE(clsid, kClsidL);
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    // This registration has no factory and is refused, so it needs no unregistering.
    EXPECT_EQ(MFTRegisterLocal(nullptr, MFT_CATEGORY_VIDEO_ENCODER, L"x", kClsidL, 0, 0, nullptr, 0, nullptr),
              E_INVALIDARG);
}

}  // namespace
