/*
 * Builds the list of cameras or microphones behind MFEnumDeviceSources, either from test devices
 * described by environment variables or from the V4L2 and ALSA lists. MFEnumDeviceSources picks
 * the kind from the source type attribute, and the matching list method asks CaptureDeviceChoice
 * which devices apply. MakeActivate packs a name, a link and an opening function into an
 * activation object, so a device is made only when ActivateObject is called. Test settings are
 * read while listing and fixed in that function.
 */
#include "Platform/Devices/DeviceEnumerator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/AlsaDeviceList.h"
#include "Platform/Devices/CaptureDeviceChoice.h"
#include "Platform/Devices/CaptureSource.h"
#include "Platform/Devices/AudioCaptureDevice.h"
#include "Platform/Devices/V4l2DeviceList.h"
#include "Platform/Devices/VideoCaptureDevice.h"
#include "Platform/Native/V4l2SystemApi.h"
#include "Platform/Devices/WideText.h"
#include "Platform/Native/TestCameraCapture.h"
#include "Platform/Native/TestMicrophoneCapture.h"
#include "Platform/Media/SourceReader.h"

namespace {

std::string Environment(const char* name) {
    // The environment is read, never changed, by the library.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    // Callers cannot tell an unset variable from an empty one, and treat both as not given.
    return value ? value : "";
}

uint64_t EnvironmentNumber(const char* name) {
    const std::string text = Environment(name);
    // Leading digits count and the rest is dropped: "12x" gives 12, while "x" gives 0, the same as
    // unset.
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

bool SyncMarksEnabled() { return Environment("NUV_TEST_SYNC_MARKS") == "1"; }

constexpr uint64_t kMaxTestCameras = 4;

// The size and rate a request asks of the test camera, where they are in its range.
void FollowRequest(IMFAttributes* request, TestCameraFormat* format) {
    // Without a request the format stays as the environment or the defaults made it.
    if (request == nullptr) return;
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    if (SUCCEEDED(MFGetAttributeSize(request, MF_MT_FRAME_SIZE, &width, &height))) {
        // Parsing text such as "1280x720@30" serves only as the range check, so a request obeys
        // the same limits as NUV_TEST_CAMERA. The parsed result is dropped, which leaves the pixel
        // format alone. The check uses the rate from before the request's own rate is applied.
        if (TestDeviceFormat::ParseCamera(stringf("%ux%u@%u", width, height, format->fps))) {
            format->width = width;
            format->height = height;
        }
    }
    // Only whole rates are taken: 30/1 sets 30, while 30000/1001 is ignored and the rate stays.
    // Size and rate are judged apart, so one can apply without the other.
    if (SUCCEEDED(MFGetAttributeRatio(request, MF_MT_FRAME_RATE, &numerator, &denominator)) && denominator == 1 &&
        numerator >= 1 && numerator <= TestDeviceFormat::kMaxFps) {
        format->fps = numerator;
    }
}

}  // namespace

// Nothing is opened here. `open` is kept in the activation object and can run after the caller has
// returned, so whatever it captures must stay valid until then.
ComPtr<IMFActivate> DeviceEnumerator::MakeActivate(const std::string& friendlyName, bool video, const std::string& link,
                                                   std::function<std::unique_ptr<CaptureDevice>()> open) {
    auto activate = MakeComObject<FactoryActivate>([video, open = std::move(open)](IUnknown** object) -> HRESULT {
        std::unique_ptr<CaptureDevice> device = open();
        // The device may have gone since it was listed; the status tells a lost camera from a lost
        // microphone.
        if (!device) return video ? MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED : AUDCLNT_E_DEVICE_INVALIDATED;
        *object = static_cast<IUnknown*>(new CaptureSource(std::move(device)));
        return S_OK;
    });
    activate->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, WideText::FromUtf8(friendlyName).c_str());
    activate->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID
                                                                : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
    // Cameras and microphones keep their link under different attributes, so a reader must look up
    // the one that matches the source type.
    activate->SetString(video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                              : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                        WideText::FromUtf8(link).c_str());
    return ComPtr<IMFActivate>(activate.Get());
}

ComPtr<IMFActivate> DeviceEnumerator::TestCameraFromEnvironment(IMFAttributes* request, uint32_t number) {
    const std::string text = Environment("NUV_TEST_CAMERA");
    TestCameraFormat format;
    // An unset variable keeps the default format; only a malformed one removes the camera from the
    // list.
    if (!text.empty()) {
        const auto parsed = TestDeviceFormat::ParseCamera(text);
        if (!parsed) {
            NUV_LOG_ERROR(stringf("Invalid NUV_TEST_CAMERA \"%s\": expected WxH@FPS[:FOURCC] with FOURCC NV12, "
                                  "I420, YUY2 or MJPG; the test camera is not listed",
                                  text.c_str()),
                          "DeviceEnumerator::TestCameraFromEnvironment");
            return nullptr;
        }
        format = *parsed;
    }
    // Set after the assignment above, which replaces the whole format and would wipe the flag. The
    // request comes last, so it wins over the environment.
    format.syncMarks = SyncMarksEnabled();
    FollowRequest(request, &format);
    const std::string clip = Environment("NUV_TEST_CAMERA_FILE");
    const uint64_t failAfter = EnvironmentNumber("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
    // The first camera keeps the plain name and link; a number is added from the second on, so
    // that both stay unique.
    const std::string name = number <= 1 ? std::string(TestCameraCapture::kFriendlyName)
                                         : stringf("%s %u", TestCameraCapture::kFriendlyName, number);
    const std::string link = number <= 1 ? std::string("test:camera") : stringf("test:camera%u", number);
    // Captured by value because the function runs after this one has returned. Each activation
    // makes a new camera from the settings as they were at listing time.
    return MakeActivate(name, true, link, [=] {
        return std::make_unique<VideoCaptureDevice>(std::make_unique<TestCameraCapture>(format, clip, failAfter));
    });
}

ComPtr<IMFActivate> DeviceEnumerator::TestMicrophoneFromEnvironment() {
    const std::string text = Environment("NUV_TEST_MICROPHONE");
    TestMicrophoneFormat format;
    if (!text.empty()) {
        const auto parsed = TestDeviceFormat::ParseMicrophone(text);
        if (!parsed) {
            NUV_LOG_ERROR(stringf("Invalid NUV_TEST_MICROPHONE \"%s\": expected RATExCHANNELS; the test "
                                  "microphone is not listed",
                                  text.c_str()),
                          "DeviceEnumerator::TestMicrophoneFromEnvironment");
            return nullptr;
        }
        format = *parsed;
    }
    // Follows the parsed format for the same reason as with the camera: the assignment would
    // overwrite it.
    format.syncMarks = SyncMarksEnabled();
    const uint64_t failAfter = EnvironmentNumber("NUV_TEST_MICROPHONE_FAIL_AFTER_MS");
    return MakeActivate(TestMicrophoneCapture::kFriendlyName, false, "test:microphone", [=] {
        return std::make_unique<AudioCaptureDevice>(std::make_unique<TestMicrophoneCapture>(format, failAfter));
    });
}

std::vector<ComPtr<IMFActivate>> DeviceEnumerator::VideoCaptureDevices(IMFAttributes* request) {
    std::vector<ComPtr<IMFActivate>> devices;
    // The test branch returns even with an empty list, so a malformed format never falls back to
    // real cameras.
    if (CaptureDeviceChoice::TestDevicesChosen()) {
        // Unset reads as 0 and is raised to 1; 9 is lowered to 4.
        const uint64_t count = std::clamp<uint64_t>(EnvironmentNumber("NUV_TEST_CAMERA_COUNT"), 1, kMaxTestCameras);
        for (uint32_t number = 1; number <= count; ++number) {
            if (auto camera = TestCameraFromEnvironment(request, number)) devices.push_back(camera);
        }
        return devices;
    }
    // The request has no influence on the system's cameras.
    return V4l2DeviceList::List(V4l2SystemApi::Instance());
}

std::vector<ComPtr<IMFActivate>> DeviceEnumerator::AudioCaptureDevices() {
    std::vector<ComPtr<IMFActivate>> devices;
    if (CaptureDeviceChoice::TestDevicesChosen()) {
        if (auto microphone = TestMicrophoneFromEnvironment()) devices.push_back(microphone);
        return devices;
    }
    return AlsaDeviceList::CaptureDevices();
}

// On success the caller owns both the array, to be freed with CoTaskMemFree, and one reference on
// each entry. The outputs are cleared before the first step that can fail, so an error leaves null
// and 0 behind.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
    if (attributes == nullptr || sources == nullptr || count == nullptr) return E_POINTER;
    *sources = nullptr;
    *count = 0;
    GUID type{};
    // The source type is required; without it there is no telling which kind of device is wanted.
    if (FAILED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type))) return E_INVALIDARG;
    std::vector<ComPtr<IMFActivate>> devices;
    if (type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
        devices = DeviceEnumerator::VideoCaptureDevices(attributes);
    } else if (type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID) {
        devices = DeviceEnumerator::AudioCaptureDevices();
    } else {
        return E_INVALIDARG;
    }
    // Finding no device is a success with a null array and count 0, so callers have to check the
    // count as well as the status.
    if (devices.empty()) return S_OK;
    // An array of pointers, as the caller frees it.
    auto** array = static_cast<IMFActivate**>(
        CoTaskMemAlloc(sizeof(IMFActivate*) * devices.size()));  // NOLINT(bugprone-sizeof-expression)
    if (array == nullptr) return E_OUTOFMEMORY;
    // Detach hands each reference over to the array. It comes after the allocation check, so on
    // E_OUTOFMEMORY the vector still owns the objects and releases them.
    for (size_t i = 0; i < devices.size(); ++i) array[i] = devices[i].Detach();
    *sources = array;
    *count = static_cast<UINT32>(devices.size());
    return S_OK;
}
