/*
 * Opens each device path once to check it and learn its name, closes it, and wraps the path in an
 * activation object whose factory opens it again on demand.
 */
#include "Platform/Devices/V4l2DeviceList.h"

#include "Platform/Devices/DeviceEnumerator.h"
#include "Platform/Devices/VideoCaptureDevice.h"
#include "Platform/Native/V4l2Capture.h"

std::vector<ComPtr<IMFActivate>> V4l2DeviceList::List(const std::shared_ptr<V4l2Api>& api) {
    std::vector<ComPtr<IMFActivate>> devices;
    for (const std::string& path : api->DevicePaths()) {
        std::string name;
        {
            // Opened once to check it: a camera that cannot deliver is not listed.
            auto camera = V4l2Capture::Open(api, path);
            if (!camera) continue;
            name = camera->CardName().empty() ? path : camera->CardName();
        }
        // The factory runs after List has returned, so it holds api and path by value.
        devices.push_back(
            DeviceEnumerator::MakeActivate(name, true, path, [api, path]() -> std::unique_ptr<CaptureDevice> {
                // The camera may have gone since it was listed; null then.
                auto camera = V4l2Capture::Open(api, path);
                return camera ? std::make_unique<VideoCaptureDevice>(std::move(camera)) : nullptr;
            }));
    }
    return devices;
}
