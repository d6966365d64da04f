/*
 * Passes the V4l2Api calls on to the kernel and finds the video nodes under /dev. DevicePaths
 * feeds the directory's names to VideoPathsInOrder, which works on plain strings and touches no
 * device. Failing calls keep the system's convention, a failure value with errno set, which
 * V4l2Stream and V4l2Handle read.
 */
#include "Platform/Native/V4l2SystemApi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

std::shared_ptr<V4l2Api> V4l2SystemApi::Instance() {
    static const std::shared_ptr<V4l2Api> instance = std::make_shared<V4l2SystemApi>();
    return instance;
}

std::vector<std::string> V4l2SystemApi::VideoPathsInOrder(const std::vector<std::string>& names) {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : names) {
        if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + 5, &end, 10);
        // strtol also takes leading spaces and a sign, hence the digit check; "video1a" fails at
        // its last letter. Sorting by number then puts video2 before video10.
        if (*end == '\0' && name[5] >= '0' && name[5] <= '9') found.emplace_back(number, "/dev/" + name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

std::vector<std::string> V4l2SystemApi::DevicePaths() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        names.push_back(entry.path().filename().string());
    return VideoPathsInOrder(names);
}

// O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN instead of waiting; V4l2Stream waits in Poll,
// where a timeout applies.
int V4l2SystemApi::Open(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

int V4l2SystemApi::Close(int fd) { return ::close(fd); }

int V4l2SystemApi::Ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

void* V4l2SystemApi::Mmap(size_t length, int fd, off_t offset) {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

int V4l2SystemApi::Munmap(void* address, size_t length) { return ::munmap(address, length); }

int V4l2SystemApi::Poll(int fd, int timeoutMs, short* revents) {
    pollfd entry{fd, POLLIN, 0};
    // Unlike in Ioctl, an interrupted call is not repeated: that would start the full timeout
    // again, and V4l2Stream::Dequeue takes EINTR as no frame yet.
    const int result = ::poll(&entry, 1, timeoutMs);
    *revents = entry.revents;
    return result;
}
