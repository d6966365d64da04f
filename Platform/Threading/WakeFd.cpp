#include "Platform/Threading/WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeFd::WakeFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
    if (fd >= 0) ::close(fd);
}

void WakeFd::Signal() {
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter (never reached) already wakes the waiter: nothing to report.
    (void)!::write(fd, &one, sizeof one);
}

void WakeFd::Clear() {
    if (fd < 0) return;
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}
