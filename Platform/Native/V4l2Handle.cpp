#include "Platform/Native/V4l2Handle.h"

#include <cerrno>

#include "Logging/LastFailure.h"

std::shared_ptr<V4l2Handle> V4l2Handle::Open(std::shared_ptr<V4l2Api> api, const std::string& path) {
    const int fd = api->Open(path);
    if (fd < 0) {
        // Kept for the host's hint (a missing video group, a node another program holds).
        LastFailure::Record(LastFailure::Area::Camera, errno, path);
        return nullptr;
    }
    return std::shared_ptr<V4l2Handle>(new V4l2Handle(std::move(api), fd));
}

V4l2Handle::~V4l2Handle() { api_->Close(fd_); }
