// The V4L2 cameras as activation objects, /dev/video* in numeric order,
// only those that report video capture with a usable format. The friendly
// name is the driver's card name.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Native/V4l2Api.h"
#include "Platform/Media/Activate.h"

class V4l2DeviceList {
public:
    static std::vector<ComPtr<IMFActivate>> List(const std::shared_ptr<V4l2Api>& api);
};
