// IMFMediaBuffer and the plain memory buffer (MFCreateMemoryBuffer).
// Buffers are not locked against concurrent use: one stage owns a buffer at
// a time, handed on through the rings.
#pragma once

#include <memory>

#include "Platform/Media/Unknown.h"

struct IMFMediaBuffer : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x045FA593, 0x8799, 0x42b8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};

    virtual HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* length) = 0;
    virtual HRESULT SetCurrentLength(DWORD length) = 0;
    virtual HRESULT GetMaxLength(DWORD* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

class MemoryBuffer final : public ComBase<IMFMediaBuffer> {
public:
    explicit MemoryBuffer(DWORD maxLength);

    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* length) override;
    HRESULT SetCurrentLength(DWORD length) override;
    HRESULT GetMaxLength(DWORD* length) override;

private:
    std::unique_ptr<BYTE[]> data_;
    DWORD maxLength_;
    DWORD currentLength_ = 0;
};

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
