// Finding the chosen capture device by position, path or name.
#include <gtest/gtest.h>

#include "Platform/Devices/WideText.h"
#include "Platform/Media/SourceReader.h"
#include "Platform/Media/Startup.h"
#include "StreamCommon/MfUtils.h"
#include "tests/support/ScopedEnv.h"

namespace {

// An empty choice takes the first device, or gives -1 when the list itself is empty. Names compare
// with case, so "usb camera" finds nothing, and "1x" is not read as position 1.
TEST(MfUtilsDeviceChoiceTest, MatchesPositionPathThenName) {
    const std::vector<std::pair<std::string, std::string>> devices = {
        {"Integrated Camera", "/dev/video0"}, {"USB Camera", "/dev/video2"}, {"/dev/video0", "/dev/video4"}};
    struct Case {
        const char* choice;
        int index;
    };
    // With three devices the valid positions are 0 to 2, so "2" gives index 2 while "3" and
    // "99999" give -1.
    const Case cases[] = {
        {"", 0},           {"0", 0},           {"2", 2},           {"3", -1}, {"/dev/video2", 1},
        {"USB Camera", 1}, {"usb camera", -1}, {"/dev/video0", 0},  // a path wins over a name that looks like one
        {"99999", -1},     {"1x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MfUtils::MatchSourceDevice(devices, c.choice), c.index) << c.choice;
    EXPECT_EQ(MfUtils::MatchSourceDevice({}, ""), -1);
}

// GetAllocatedString hands over a buffer that the caller must free with CoTaskMemFree, so the text
// is converted to a UTF-8 string first. A failed read gives an empty name, which then fails the
// caller's comparison.
std::string NameOf(IMFActivate* device) {
    LPWSTR text = nullptr;
    UINT32 length = 0;
    if (FAILED(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text, &length))) return "";
    std::string name = WideText::ToUtf8(text);
    CoTaskMemFree(text);
    return name;
}

TEST(MfUtilsDeviceChoiceTest, FindsTheSecondTestCameraAndNamesTheListWhenNoneMatches) {
    ScopedEnv devices("NUV_TEST_DEVICES", "1");
    ScopedEnv count("NUV_TEST_CAMERA_COUNT", "2");
    for (const char* choice : {"1", "test:camera2", "nuvstream Test Camera 2"}) {
        std::string error;
        // The lookup returns a reference that the caller owns. Attach takes it over without adding
        // another, so it is released at the end of the pass.
        ComPtr<IMFActivate> camera =
            ComPtr<IMFActivate>::Attach(MfUtils::FindSourceDevice(SourceDeviceType::Video, choice, nullptr, &error));
        ASSERT_TRUE(camera) << choice << ": " << error;
        EXPECT_EQ(NameOf(camera.Get()), "nuvstream Test Camera 2");
    }
    std::string error;
    // A failed lookup returns null and fills error with the position, name and path of the cameras
    // that could have been chosen.
    EXPECT_EQ(MfUtils::FindSourceDevice(SourceDeviceType::Video, "/dev/video9", nullptr, &error), nullptr);
    EXPECT_EQ(error,
              "no camera \"/dev/video9\"; the cameras are: [0] nuvstream Test Camera (test:camera), [1] nuvstream "
              "Test Camera 2 (test:camera2)");
}

TEST(MfUtilsDeviceChoiceTest, TheTestCameraTakesTheAskedSizeAndRate) {
    ScopedEnv devices("NUV_TEST_DEVICES", "1");
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    ComPtr<IMFAttributes> request;
    ASSERT_EQ(MFCreateAttributes(request.GetAddressOf(), 2), S_OK);
    // Size and rate are each packed as two 32-bit halves of one 64-bit attribute, here 640 by 480
    // and 15/1 frames per second.
    MFSetAttributeSize(request.Get(), MF_MT_FRAME_SIZE, 640, 480);
    MFSetAttributeRatio(request.Get(), MF_MT_FRAME_RATE, 15, 1);
    std::string error;
    ComPtr<IMFActivate> camera =
        ComPtr<IMFActivate>::Attach(MfUtils::FindSourceDevice(SourceDeviceType::Video, "", request.Get(), &error));
    ASSERT_TRUE(camera) << error;
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(camera->ActivateObject(IID_PPV_ARGS(source.GetAddressOf())), S_OK);
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, reader.GetAddressOf()), S_OK);
    ComPtr<IMFMediaType> type;
    // Nothing sets a type on the reader, so the first native type of stream 0 must already carry
    // the requested size and rate.
    ASSERT_EQ(reader->GetNativeMediaType(0, 0, type.GetAddressOf()), S_OK);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(numerator, 15u);
    EXPECT_EQ(denominator, 1u);
    // The reader goes before the device it reads from is shut down, and MFShutdown comes last to
    // balance the MFStartup above.
    reader.Reset();
    camera->ShutdownObject();
    MFShutdown();
}

}  // namespace
