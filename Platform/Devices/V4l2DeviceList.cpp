/*
 * Probes each device path and wraps the ones that open as a V4L2 camera in activation objects, in
 * the order the API gave.
 */
#include "Platform/Devices/V4l2DeviceList.h"

#include "Platform/Devices/DeviceEnumerator.h"
#include "Platform/Devices/V4l2Camera.h"

std::vector<ComPtr<IMFActivate>> V4l2DeviceList::List(const std::shared_ptr<V4l2Api>& api) {
    std::vector<ComPtr<IMFActivate>> devices;
    for (const std::string& path : api->DevicePaths()) {
        std::string name;
        {
            // Opened once to check it: a camera that cannot deliver is not listed.
            auto camera = V4l2Camera::Open(api, path);
            if (!camera) continue;
            name = camera->CardName().empty() ? path : camera->CardName();
        }
        // The probe camera is gone by now. The lambda holds its own api and path and opens the
        // device afresh, which can still yield null.
        devices.push_back(DeviceEnumerator::MakeActivate(
            name, true, path, [api, path]() -> std::unique_ptr<CaptureDevice> { return V4l2Camera::Open(api, path); }));
    }
    return devices;
}
