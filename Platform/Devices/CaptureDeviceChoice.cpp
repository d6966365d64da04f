/*
 * Keeps one process-wide choice between the test devices and the system's and answers questions
 * about it. NUV_TEST_DEVICES is consulted on each query, and only while the choice is Environment.
 */
#include "Platform/Devices/CaptureDeviceChoice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Platform/Devices/AlsaDeviceList.h"
#include "Platform/Devices/V4l2DeviceList.h"
#include "Platform/Native/V4l2SystemApi.h"

namespace {

std::atomic<CaptureDeviceChoice::Devices> chosen{CaptureDeviceChoice::Devices::Environment};

bool EnvironmentAsksForTestDevices() {
    // The environment is read, never changed, by the library.
    const char* value = std::getenv("NUV_TEST_DEVICES");  // NOLINT(concurrency-mt-unsafe)
    // Just the exact text "1" counts; "true" or an unset variable does not.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

void CaptureDeviceChoice::Use(Devices devices) { chosen = devices; }

CaptureDeviceChoice::Devices CaptureDeviceChoice::Current() { return chosen.load(); }

bool CaptureDeviceChoice::TestDevicesChosen() {
    // Loaded once, so both comparisons see the same value even if Use runs meanwhile.
    const Devices devices = chosen.load();
    return devices == Devices::Test || (devices == Devices::Environment && EnvironmentAsksForTestDevices());
}

// Asks the system's list whatever the current choice is.
bool CaptureDeviceChoice::SystemHasCamera() { return !V4l2DeviceList::List(V4l2SystemApi::Instance()).empty(); }

bool CaptureDeviceChoice::SystemHasMicrophone() { return !AlsaDeviceList::CaptureDevices().empty(); }
