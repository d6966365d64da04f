// IMFSample: a media sample (attributes, a time in 100-ns units, a duration
// and an ordered list of buffers) and its implementation (MFCreateSample).
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Media/Attributes.h"
#include "Platform/Media/MediaBuffer.h"

struct IMFSample : IMFAttributes {
    using Parent = IMFAttributes;
    static constexpr GUID kIid{0xc40a00f2, 0xb93a, 0x4d80, {0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4}};

    virtual HRESULT GetSampleFlags(DWORD* flags) = 0;
    virtual HRESULT SetSampleFlags(DWORD flags) = 0;
    virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
    virtual HRESULT SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT GetBufferCount(DWORD* count) = 0;
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // One buffer: returns it as is. Several: copies them into one new buffer
    // that replaces them in the sample.
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD index) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength(DWORD* length) = 0;

protected:
    ~IMFSample() = default;
};

class Sample final : public ComBase<AttributesImpl<IMFSample>> {
public:
    HRESULT GetSampleFlags(DWORD* flags) override;
    HRESULT SetSampleFlags(DWORD flags) override;
    HRESULT GetSampleTime(LONGLONG* time) override;
    HRESULT SetSampleTime(LONGLONG time) override;
    HRESULT GetSampleDuration(LONGLONG* duration) override;
    HRESULT SetSampleDuration(LONGLONG duration) override;
    HRESULT GetBufferCount(DWORD* count) override;
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override;
    HRESULT RemoveBufferByIndex(DWORD index) override;
    HRESULT RemoveAllBuffers() override;
    HRESULT GetTotalLength(DWORD* length) override;

private:
    std::mutex mutex_;
    DWORD flags_ = 0;
    LONGLONG time_ = 0;
    bool timeSet_ = false;
    LONGLONG duration_ = 0;
    bool durationSet_ = false;
    std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

// MF_E_NO_SAMPLE_TIMESTAMP / DURATION: asked for a time that was never set.
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = MakeHresult(0xC00D36C8u);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = MakeHresult(0xC00D36C9u);

HRESULT MFCreateSample(IMFSample** sample);
