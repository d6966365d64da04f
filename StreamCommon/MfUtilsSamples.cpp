// Sample helpers and the audio output device.
#include <cstdio>
#include <cstring>
#include <exception>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/WideText.h"
#include "StreamCommon/MfUtils.h"

namespace MfUtils {

// On S_OK the caller owns one reference to the sample. Its buffer has room for size bytes but a
// current length of zero, so whoever fills it must also set the length.
HRESULT CreateSingleBufferIMFSample(DWORD size, IMFSample** sample) {
    HRESULT hr = MFCreateSample(sample);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create MF sample.", hr), "MfUtils::CreateSingleBufferIMFSample");
        return hr;
    }
    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(size, buffer.GetAddressOf());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create memory buffer.", hr),
                      "MfUtils::CreateSingleBufferIMFSample");
        return hr;
    }
    try {
        // The sample takes its own reference to the buffer, so the buffer outlives the local
        // ComPtr.
        hr = (*sample)->AddBuffer(buffer.Get());
    } catch (const std::exception&) {
        NUV_LOG_ERROR("Failed to add buffer. Exception happened.", "MfUtils::CreateSingleBufferIMFSample");
        return E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to add sample to buffer.", hr),
                      "MfUtils::CreateSingleBufferIMFSample");
    }
    return hr;
}

// Copies the bytes, so the caller may reuse its memory on return. The time is in 100-nanosecond
// units: 10 ms is 100000. A null bytes pointer is accepted when count is 0.
bool GenerateIMFSample(const BYTE* bytes, DWORD count, LONGLONG time, IMFSample** sample) {
    if (sample == nullptr || (bytes == nullptr && count != 0)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create memory buffer", E_POINTER), "MfUtils::GenerateIMFSample");
        return false;
    }
    ComPtr<IMFMediaBuffer> buffer;
    const HRESULT hr = MFCreateMemoryBuffer(count, buffer.GetAddressOf());
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create memory buffer", hr), "MfUtils::GenerateIMFSample");
        return false;
    }
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    if (SUCCEEDED(buffer->Lock(&data, &maxLength, nullptr))) {
        // memcpy must not be given a null pointer even for zero bytes, hence the test of count;
        // the copy is also capped at the size the buffer reports.
        if (count) std::memcpy(data, bytes, count < maxLength ? count : maxLength);
        buffer->Unlock();
    }
    // A new memory buffer reports a current length of zero, so without this call readers would
    // find no data in it.
    buffer->SetCurrentLength(count);
    if (FAILED(MFCreateSample(sample))) return false;
    (*sample)->AddBuffer(buffer.Get());
    (*sample)->SetSampleTime(time);
    return true;
}

namespace {

// The message is itself the format string, so it must contain exactly one conversion, the one that
// prints hr.
HRESULT Fail(const char* message, HRESULT hr) {
    NUV_LOG_ERROR(stringf(message, hr), "MfUtils::GetAudioOutputDevice");
    return hr;
}

}  // namespace

// The index follows the order of EnumerateAudioRenderEndpoints: with three endpoints, 0 to 2 are
// valid and 3 gives E_INVALIDARG. The sink is set to null before the work starts, and on success
// the caller owns the reference stored there.
HRESULT GetAudioOutputDevice(uint32_t index, IMFMediaSink** sink) {
    if (sink == nullptr) return Fail("(hr = 0x%X); Failed to create the audio output sink.", E_POINTER);
    *sink = nullptr;
    std::vector<std::string> endpoints;
    HRESULT hr = EnumerateAudioRenderEndpoints(&endpoints);
    if (FAILED(hr)) return Fail("(hr = 0x%X); Failed to enumerate audio end points.", hr);
    if (index >= endpoints.size()) {
        std::printf("The audio output device index was invalid.\n");
        return E_INVALIDARG;
    }
    ComPtr<IMFAttributes> attributes;
    // The 1 is the initial room in the store, enough for the endpoint ID set below.
    hr = MFCreateAttributes(attributes.GetAddressOf(), 1);
    if (FAILED(hr)) return Fail("(hr = 0x%X); Failed to create attribute store.", hr);
    // This attribute ties the renderer to the chosen endpoint; without it Media Foundation would
    // pick the default device.
    hr = attributes->SetString(MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID, WideText::FromUtf8(endpoints[index]).c_str());
    if (FAILED(hr)) return Fail("(hr = 0x%X); Failed to set endpoint ID attribute.", hr);
    hr = MFCreateAudioRenderer(attributes.Get(), sink);
    if (FAILED(hr)) return Fail("(hr = 0x%X); Failed to create the audio output sink.", hr);
    return S_OK;
}

}  // namespace MfUtils
