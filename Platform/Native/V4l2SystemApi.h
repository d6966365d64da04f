// The real V4L2 system calls.
#pragma once

#include <memory>

#include "Platform/Native/V4l2Api.h"

class V4l2SystemApi final : public V4l2Api {
public:
    static std::shared_ptr<V4l2Api> Instance();
    // The /dev paths of the videoN names among `names`, by N.
    static std::vector<std::string> VideoPathsInOrder(const std::vector<std::string>& names);

    std::vector<std::string> DevicePaths() override;
    int Open(const std::string& path) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    int Poll(int fd, int timeoutMs, short* revents) override;
};
