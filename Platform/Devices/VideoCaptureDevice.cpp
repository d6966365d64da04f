/*
 * Hands the capture's formats to the base class as media types.
 */
#include "Platform/Devices/VideoCaptureDevice.h"

#include "Platform/Devices/DeviceMediaTypes.h"

VideoCaptureDevice::VideoCaptureDevice(std::unique_ptr<VideoCapture> capture)
    : NativeCaptureDevice(std::move(capture), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, kPoolCapacity) {
    // Pixel formats without a subtype are left out.
    const auto& formats = Device().Formats();
    // The index counts all formats, including those left out.
    for (size_t i = 0; i < formats.size(); ++i) Offer(i, DeviceMediaTypes::Video(formats[i]));
}
