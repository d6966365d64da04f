#include "Platform/Native/TestCameraClip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

std::shared_ptr<TestCameraClip> TestCameraClip::Open(const std::string& path, uint32_t frameBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const uint64_t frames =
        fd >= 0 && frameBytes > 0 && ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) / frameBytes : 0;
    const int openError = errno;
    void* base = MAP_FAILED;
    if (frames > 0) base = ::mmap(nullptr, frames * frameBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    const int mapError = errno;
    if (fd >= 0) ::close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) {
        NUV_LOG_ERROR(stringf("Cannot play clip %s (%llu whole frames of %u bytes); errno: %d", path.c_str(),
                              static_cast<unsigned long long>(frames), frameBytes, frames > 0 ? mapError : openError),
                      "TestCameraClip::Open");
        return nullptr;
    }
    return std::shared_ptr<TestCameraClip>(
        new TestCameraClip(static_cast<uint8_t*>(base), frames * frameBytes, frameBytes, frames));
}

TestCameraClip::~TestCameraClip() { ::munmap(base_, length_); }
