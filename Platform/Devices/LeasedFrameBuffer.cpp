#include "Platform/Devices/LeasedFrameBuffer.h"

void LeasedFrameBuffer::Show(CaptureFrame& frame) {
    View(frame.data, static_cast<DWORD>(frame.capacity));
    SetCurrentLength(static_cast<DWORD>(frame.length));
    lease_ = std::move(frame.lease);
}
