// Start-up and shutdown of the media platform. COM initialisation is counted
// per thread (the first call on a thread returns S_OK, a repeated one
// S_FALSE); MFStartup / MFShutdown keep a process-wide count. Objects that
// need the platform ask MfPlatformStarted() and fail with
// MF_E_PLATFORM_NOT_INITIALIZED when it is not.
#pragma once

#include "Platform/Media/MfTypes.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr ULONG MF_VERSION = 0x00020070;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
constexpr DWORD MFSTARTUP_LITE = 0x1;
constexpr DWORD MFSTARTUP_FULL = 0x0;

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
bool MfPlatformStarted();
