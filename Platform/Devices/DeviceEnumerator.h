// The capture devices MFEnumDeviceSources lists, in the order the server
// picks them: only the built-in test device when the test devices are chosen
// (CaptureDeviceChoice), otherwise the V4L2 cameras (/dev/video* in numeric
// order) or ALSA microphones (`default` first, then the hardware capture PCMs). Each activation object carries the
// friendly name and creates its media source on ActivateObject. Stateless;
// any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Media/Activate.h"

class DeviceEnumerator {
public:
    static std::vector<ComPtr<IMFActivate>> VideoCaptureDevices();
    static std::vector<ComPtr<IMFActivate>> AudioCaptureDevices();

    // The test devices from the environment, or none (a malformed format
    // is logged and the device left out).
    static ComPtr<IMFActivate> TestCameraFromEnvironment();
    static ComPtr<IMFActivate> TestMicrophoneFromEnvironment();

    // An activation object for one device; `open` makes the device (null
    // when it cannot be opened any more) on ActivateObject. `link` is the
    // device's path or PCM name.
    static ComPtr<IMFActivate> MakeActivate(const std::string& friendlyName, bool video, const std::string& link,
                                            std::function<std::unique_ptr<CaptureDevice>()> open);
};
