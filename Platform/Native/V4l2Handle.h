// An open V4L2 device descriptor, closed through its V4l2Api when the last
// owner lets go (the camera and the buffers still out in samples).
#pragma once

#include <memory>
#include <string>

#include "Platform/Native/V4l2Api.h"

class V4l2Handle {
public:
    // Null (errno set) when the device cannot be opened.
    static std::shared_ptr<V4l2Handle> Open(std::shared_ptr<V4l2Api> api, const std::string& path);
    ~V4l2Handle();
    V4l2Handle(const V4l2Handle&) = delete;
    V4l2Handle& operator=(const V4l2Handle&) = delete;

    int Ioctl(unsigned long request, void* arg) { return api_->Ioctl(fd_, request, arg); }
    V4l2Api& Api() { return *api_; }
    int Fd() const { return fd_; }

private:
    V4l2Handle(std::shared_ptr<V4l2Api> api, int fd) : api_(std::move(api)), fd_(fd) {}

    std::shared_ptr<V4l2Api> api_;
    int fd_;
};
