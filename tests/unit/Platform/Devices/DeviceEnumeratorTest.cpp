/*
 * Checks which capture devices MFEnumDeviceSources lists and which formats the test camera and
 * microphone offer. Two things steer the outcome: the NUV_TEST_ environment variables and the
 * choice made through CaptureDeviceChoice. Both outlive a single test, so the fixture clears the
 * variables around each test, and the test that makes a choice puts it back itself. Names runs the
 * whole enumeration for one source type, while FirstNativeType activates a device and reads its
 * format through a source reader.
 */
#include "Platform/Devices/DeviceEnumerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "Platform/Devices/CaptureDeviceChoice.h"
#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Devices/WideText.h"

namespace {

class DeviceEnumeratorTest : public testing::Test {
protected:
    // Clears the variables before the test, in case the shell that runs the tests has set them;
    // TearDown calls it again so that no value reaches the next test.
    void SetUp() override {
        for (const char* name : kVariables) ::unsetenv(name);
    }
    void TearDown() override { SetUp(); }

    // Friendly names of the listed devices, in list order. The caller of MFEnumDeviceSources owns
    // both the array and a reference to each entry, so each entry is released here before the
    // array is freed.
    static std::vector<std::string> Names(REFGUID sourceType) {
        ComPtr<IMFAttributes> attributes;
        MFCreateAttributes(attributes.GetAddressOf(), 1);
        attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, sourceType);
        IMFActivate** devices = nullptr;
        UINT32 count = 0;
        EXPECT_EQ(MFEnumDeviceSources(attributes.Get(), &devices, &count), S_OK);
        std::vector<std::string> names;
        for (UINT32 i = 0; i < count; ++i) {
            // Zeroed, so a name that can't be read comes out empty instead of as stray characters.
            WCHAR text[256] = {};
            devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, text, 256, nullptr);
            names.push_back(WideText::ToUtf8(text));
            devices[i]->Release();
        }
        CoTaskMemFree(devices);
        return names;
    }
    // Null when activation fails; the failure is already recorded by then, and callers assert on
    // the result before they use it.
    static ComPtr<IMFMediaType> FirstNativeType(IMFActivate* device) {
        ComPtr<IMFMediaSource> source;
        EXPECT_EQ(device->ActivateObject(IID_PPV_ARGS(source.GetAddressOf())), S_OK);
        if (!source) return nullptr;
        auto reader = ReaderOf(source.Get(), nullptr);
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(reader->GetNativeMediaType(0, 0, type.GetAddressOf()), S_OK);
        return type;
    }

    static constexpr const char* kVariables[] = {"NUV_TEST_DEVICES", "NUV_TEST_CAMERA", "NUV_TEST_MICROPHONE"};
    PlatformStarted platform;
};

TEST_F(DeviceEnumeratorTest, TestDevicesOnlyWhenAskedFor) {
    for (REFGUID type :
         {MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID}) {
        // Searched by a part of the name, since the machine may have any number of cameras of its
        // own.
        for (const auto& name : Names(type)) EXPECT_EQ(name.find("nuvstream Test"), std::string::npos) << name;
    }
    // The system's own microphone (`default` in this program's ALSA set-up).
    EXPECT_EQ(Names(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID),
              std::vector<std::string>{"Default capture device (default)"});
    // With the test devices, those alone: no real device is opened or probed.
    ::setenv("NUV_TEST_DEVICES", "1", 1);
    // The whole list is compared, so a real device next to the test one would fail here.
    EXPECT_EQ(Names(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID), std::vector<std::string>{"nuvstream Test Camera"});
    EXPECT_EQ(Names(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID),
              std::vector<std::string>{"nuvstream Test Microphone"});
}

// A choice made by the server outweighs the environment; without one the
// environment decides.
TEST_F(DeviceEnumeratorTest, ChoiceOutweighsTheEnvironment) {
    using Devices = CaptureDeviceChoice::Devices;
    struct Case {
        Devices chosen;
        const char* environment;  // NUV_TEST_DEVICES, or null
        bool test;
    };
    // For Environment, "0" counts the same as unset. System ignores a "1", and Test ignores a "0".
    const Case cases[] = {
        {Devices::Environment, nullptr, false},
        {Devices::Environment, "1", true},
        {Devices::Environment, "0", false},
        {Devices::System, "1", false},
        {Devices::System, nullptr, false},
        {Devices::Test, nullptr, true},
        {Devices::Test, "0", true},
    };
    for (const Case& c : cases) {
        // Names the failing row, such as "1 unset", as all rows share the same checks.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.chosen)) + " " + (c.environment ? c.environment : "unset"));
        if (c.environment != nullptr) {
            ::setenv("NUV_TEST_DEVICES", c.environment, 1);
        } else {
            ::unsetenv("NUV_TEST_DEVICES");
        }
        CaptureDeviceChoice::Use(c.chosen);
        EXPECT_EQ(CaptureDeviceChoice::TestDevicesChosen(), c.test);
        const auto microphones = Names(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
        // Stops the test before the index below when the list is empty.
        ASSERT_EQ(microphones.size(), 1u);
        EXPECT_EQ(microphones[0], c.test ? "nuvstream Test Microphone" : "Default capture device (default)");
    }
    // The choice isn't part of the fixture, so SetUp doesn't undo it; left at Test, it would make
    // later tests list test devices.
    CaptureDeviceChoice::Use(Devices::Environment);
}

// The camera text reads width x height @ frames per second : pixel format, and the microphone text
// sample rate x channels.
TEST_F(DeviceEnumeratorTest, FormatsComeFromTheEnvironment) {
    ::setenv("NUV_TEST_CAMERA", "640x480@15:YUY2", 1);
    ::setenv("NUV_TEST_MICROPHONE", "16000x1", 1);
    auto camera = FirstNativeType(DeviceEnumerator::TestCameraFromEnvironment().Get());
    ASSERT_TRUE(camera);
    EXPECT_TRUE(
        DeviceMediaTypes::Matches(camera.Get(), DeviceMediaTypes::Video(MFVideoFormat_YUY2, 640, 480, 15, 1).Get()));
    auto microphone = FirstNativeType(DeviceEnumerator::TestMicrophoneFromEnvironment().Get());
    ASSERT_TRUE(microphone);
    EXPECT_TRUE(DeviceMediaTypes::Matches(microphone.Get(), DeviceMediaTypes::Pcm(16000, 1).Get()));

    ::unsetenv("NUV_TEST_CAMERA");
    // With the variable gone the camera falls back to NV12 at 1280x720 and 30 frames per second,
    // so the variable is read anew at each call.
    camera = FirstNativeType(DeviceEnumerator::TestCameraFromEnvironment().Get());
    ASSERT_TRUE(camera);
    EXPECT_TRUE(
        DeviceMediaTypes::Matches(camera.Get(), DeviceMediaTypes::Video(MFVideoFormat_NV12, 1280, 720, 30, 1).Get()));
}

// The text is well formed up to the pixel format, which the test camera doesn't offer. The list
// then simply lacks the camera, and the factory gives null.
TEST_F(DeviceEnumeratorTest, MalformedFormatLeavesTheTestDeviceOut) {
    ::setenv("NUV_TEST_DEVICES", "1", 1);
    ::setenv("NUV_TEST_CAMERA", "1280x720@30:H264", 1);
    for (const auto& name : Names(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID))
        EXPECT_NE(name, "nuvstream Test Camera");
    EXPECT_FALSE(DeviceEnumerator::TestCameraFromEnvironment());
}

// Three bad queries in turn: no source type at all, a GUID that is not a source type, and no place
// for the array. The outputs keep their first values, so there is nothing to free.
TEST_F(DeviceEnumeratorTest, RejectsBadQueries) {
    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes(attributes.GetAddressOf(), 1);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFEnumDeviceSources(attributes.Get(), &devices, &count), E_INVALIDARG);
    attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MFMediaType_Video);
    EXPECT_EQ(MFEnumDeviceSources(attributes.Get(), &devices, &count), E_INVALIDARG);
    EXPECT_EQ(MFEnumDeviceSources(attributes.Get(), nullptr, &count), E_POINTER);
    EXPECT_EQ(devices, nullptr);
    EXPECT_EQ(count, 0u);
}

}  // namespace
