/*
 * Start and stop calls only move counters, thread-local for COM and mutex-guarded for the
 * platform; each successful start needs one matching stop.
 */
#include "Platform/Media/Startup.h"

#include <atomic>
#include <mutex>

namespace {
thread_local int comInitCount = 0;
thread_local DWORD comApartment = 0;
std::mutex platformMutex;
int platformStartCount = 0;
}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
    // Only the apartment bit is compared, so 0x6 and 0x2 agree.
    const DWORD apartment = coInit & COINIT_APARTMENTTHREADED;
    if (comInitCount > 0) {
        // This call isn't counted, so it must not be paired with CoUninitialize.
        if (comApartment != apartment) return RPC_E_CHANGED_MODE;
        ++comInitCount;
        return S_FALSE;
    }
    comApartment = apartment;
    comInitCount = 1;
    return S_OK;
}

void CoUninitialize() {
    // At 0 the thread may choose another apartment.
    if (comInitCount > 0) --comInitCount;
}

HRESULT MFStartup(ULONG version, DWORD /*flags*/) {
    if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
    std::lock_guard lock(platformMutex);
    ++platformStartCount;
    return S_OK;
}

HRESULT MFShutdown() {
    std::lock_guard lock(platformMutex);
    if (platformStartCount == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
    --platformStartCount;
    return S_OK;
}

bool MfPlatformStarted() {
    std::lock_guard lock(platformMutex);
    return platformStartCount > 0;
}
