/*
 * Answers both queries from the inherited attribute store, so a media type keeps no state of its
 * own.
 */
#include "Platform/Media/MediaType.h"

HRESULT MediaType::GetMajorType(GUID* majorType) {
    if (majorType == nullptr) return E_POINTER;
    return GetGUID(MF_MT_MAJOR_TYPE, majorType);
}

HRESULT MediaType::IsCompressedFormat(BOOL* compressed) {
    if (compressed == nullptr) return E_POINTER;
    // A missing attribute counts as 0, so the type reports itself as compressed.
    UINT32 independent = 0;
    *compressed = FAILED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) || independent == 0 ? TRUE : FALSE;
    return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType) {
    if (mediaType == nullptr) return E_POINTER;
    *mediaType = new MediaType();
    return S_OK;
}
