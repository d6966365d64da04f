// Basic types and status codes of the media platform, under their published
// names and values, so the system's code reads as it was designed.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using BYTE = uint8_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using BOOL = int32_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = wchar_t*;
using MediaEventType = DWORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// The largest DWORD, so it can't double as a finite timeout.
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// The top bit of an HRESULT marks failure, so the sign alone decides; S_FALSE (1) counts as
// success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Codes with the top bit set don't fit a positive int32_t. The cast wraps them: 0x80004005 becomes
// -2147467259, which FAILED recognises.
constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
// A success that differs from S_OK, so comparing a result with S_OK would treat a repeated
// CoInitializeEx as an error.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_PENDING = MakeHresult(0x8000000Au);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
// 0x8007 codes carry a Win32 error in the low 16 bits: 0x000E is 14 here, and 0x0057 below is 87.
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = MakeHresult(0x8007007Au);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106u);

constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = MakeHresult(0xC00D36B0u);
constexpr HRESULT MF_E_BUFFERTOOSMALL = MakeHresult(0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDREQUEST = MakeHresult(0xC00D36B2u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = MakeHresult(0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeHresult(0xC00D36B4u);
// A transform returns this from ProcessInput when it can take no more for now; fetch output, then
// offer the same sample again.
constexpr HRESULT MF_E_NOTACCEPTING = MakeHresult(0xC00D36B5u);
constexpr HRESULT MF_E_NOT_INITIALIZED = MakeHresult(0xC00D36B6u);
// Ends a walk over type indexes: count up from 0 until this comes back.
constexpr HRESULT MF_E_NO_MORE_TYPES = MakeHresult(0xC00D36B9u);
constexpr HRESULT MF_E_UNEXPECTED = MakeHresult(0xC00D36BBu);
constexpr HRESULT MF_E_INVALIDTYPE = MakeHresult(0xC00D36BDu);
constexpr HRESULT MF_E_INVALIDINDEX = MakeHresult(0xC00D36BFu);
constexpr HRESULT MF_E_NOT_FOUND = MakeHresult(0xC00D36D5u);
constexpr HRESULT MF_E_NOT_AVAILABLE = MakeHresult(0xC00D36D6u);
constexpr HRESULT MF_E_BAD_STARTUP_VERSION = MakeHresult(0xC00D36E3u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeHresult(0xC00D36E6u);
constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = MakeHresult(0xC00D3E80u);
constexpr HRESULT MF_E_END_OF_STREAM = MakeHresult(0xC00D3E84u);
constexpr HRESULT MF_E_SHUTDOWN = MakeHresult(0xC00D3E85u);
constexpr HRESULT MF_E_HW_MFT_FAILED_START_STREAMING = MakeHresult(0xC00D3704u);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = MakeHresult(0xC00D6D60u);
// Asks the caller to set the output type again before going on; the stream has not broken.
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = MakeHresult(0xC00D6D61u);
// Normal flow from ProcessOutput, yet FAILED is true for it, so test for it before general error
// handling.
constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = MakeHresult(0xC00D6D72u);
constexpr HRESULT MF_E_TRANSFORM_ASYNC_LOCKED = MakeHresult(0xC00D6D77u);
constexpr HRESULT MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED = MakeHresult(0xC00DABE0u);
