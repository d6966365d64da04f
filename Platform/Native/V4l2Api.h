// The system calls the V4L2 camera makes, behind an interface so tests can
// replay a device's answers. Calls return what the system call returns and
// leave the error in errno. Implementations are thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class V4l2Api {
public:
    virtual ~V4l2Api() = default;

    // The /dev/videoN paths in numeric order.
    virtual std::vector<std::string> DevicePaths() = 0;
    virtual int Open(const std::string& path) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(size_t length, int fd, off_t offset) = 0;  // MAP_FAILED on failure
    virtual int Munmap(void* address, size_t length) = 0;
    // poll(2) for input on one descriptor; *revents gets the events.
    virtual int Poll(int fd, int timeoutMs, short* revents) = 0;
};
