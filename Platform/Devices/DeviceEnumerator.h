// The capture devices MFEnumDeviceSources lists, in the order the server
// picks them: only the built-in test devices when the test devices are chosen
// (CaptureDeviceChoice), otherwise the V4L2 cameras (/dev/video* in numeric
// order) or ALSA microphones (`default` first, then the hardware capture
// PCMs). Each activation object carries the friendly name and creates its
// media source on ActivateObject. The test camera offers any size and rate:
// MF_MT_FRAME_SIZE and MF_MT_FRAME_RATE on the enumeration's attributes
// replace those of its format. NUV_TEST_CAMERA_COUNT (1 to 4, default 1)
// lists that many test cameras, the second as "nuvstream Test Camera 2" at
// test:camera2. Stateless; any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Media/Activate.h"

class DeviceEnumerator {
public:
    static std::vector<ComPtr<IMFActivate>> VideoCaptureDevices(IMFAttributes* request = nullptr);
    static std::vector<ComPtr<IMFActivate>> AudioCaptureDevices();

    // The test devices from the environment, or none (a malformed format
    // is logged and the device left out).
    static ComPtr<IMFActivate> TestCameraFromEnvironment(IMFAttributes* request = nullptr, uint32_t number = 1);
    static ComPtr<IMFActivate> TestMicrophoneFromEnvironment();

    // An activation object for one device; `open` makes the device (null
    // when it cannot be opened any more) on ActivateObject. `link` is the
    // device's path or PCM name.
    static ComPtr<IMFActivate> MakeActivate(const std::string& friendlyName, bool video, const std::string& link,
                                            std::function<std::unique_ptr<CaptureDevice>()> open);
};
