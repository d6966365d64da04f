/*
 * Argument checks and buffer writing shared by transforms with one stream each way, where the only
 * valid output stream id is 0.
 */
#include "Platform/Codecs/SingleStreamTransform.h"

#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace SingleStreamTransform {

HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum, DWORD* outputMaximum) {
    if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
    *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
    return S_OK;
}

HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    if (!inputStreams || !outputStreams) return E_POINTER;
    *inputStreams = *outputStreams = 1;
    return S_OK;
}

HRESULT BeginProcessOutput(DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status) {
    if (outputSamples == nullptr || status == nullptr) return E_POINTER;
    // The count is checked before the first array element is touched. The status words are cleared
    // before the stream id is judged, so a call refused for its id still has them zeroed.
    if (outputBufferCount != 1) return E_INVALIDARG;
    *status = 0;
    outputSamples[0].dwStatus = 0;
    return outputSamples[0].dwStreamID == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT WriteBytes(const std::vector<uint8_t>& bytes, IMFSample* sample, const char* function) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) return hr;
    // Checked while the buffer is locked, because Lock reports the capacity; this exit therefore
    // needs its own Unlock. Past it the size fits a DWORD, so the cast below cannot truncate.
    if (bytes.size() > maxLength) {
        buffer->Unlock();
        NUV_LOG_ERROR(stringf("%zu bytes do not fit the %u-byte output buffer", bytes.size(), maxLength), function);
        return MF_E_BUFFERTOOSMALL;
    }
    // An empty vector may have a null data pointer, which memcpy must not get.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    return buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
}

}  // namespace SingleStreamTransform
