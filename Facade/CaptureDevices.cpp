/*
 * Forwards the host's device queries to CaptureDeviceList and keeps no state of its own.
 */
#include "Facade/CaptureDevices.h"

#include "StreamServer/control/CaptureDeviceList.h"

namespace WrapperCLI {

std::vector<std::string> CaptureDevices::List() { return CaptureDeviceList::Lines(); }

std::vector<std::string> CaptureDevices::List(int32_t source) {
    // The check comes before the cast, so a number that names no source gives an empty list.
    if (!IsKnownCaptureSource(source)) return {};
    return CaptureDeviceList::Lines(static_cast<CaptureSource>(source));
}

bool CaptureDevices::SystemHasCamera() { return CaptureDeviceList::SystemHasCamera(); }

bool CaptureDevices::SystemHasMicrophone() { return CaptureDeviceList::SystemHasMicrophone(); }

}  // namespace WrapperCLI
