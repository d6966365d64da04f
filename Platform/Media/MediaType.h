// IMFMediaType: an attribute store that describes a stream format.
#pragma once

#include "Platform/Media/Attributes.h"
#include "Platform/Media/MfGuids.h"

enum MFVideoInterlaceMode : UINT32 {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
};

// The values are the profile_idc numbers of the H.264 standard.
enum eAVEncH264VProfile : UINT32 {
    eAVEncH264VProfile_Base = 66,
    eAVEncH264VProfile_Main = 77,
    eAVEncH264VProfile_High = 100,
};

struct IMFMediaType : IMFAttributes {
    using Parent = IMFAttributes;
    static constexpr GUID kIid{0x44ae0fa8, 0xea31, 0x4109, {0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55}};

    virtual HRESULT GetMajorType(GUID* majorType) = 0;
    virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;

protected:
    // Protected, so code holding only the interface must end its use with Release, not delete.
    ~IMFMediaType() = default;
};

// QueryInterface also answers for IMFAttributes and IUnknown, because ComBase walks the Parent
// chain from IMFMediaType.
class MediaType final : public ComBase<AttributesImpl<IMFMediaType>> {
public:
    HRESULT GetMajorType(GUID* majorType) override;
    HRESULT IsCompressedFormat(BOOL* compressed) override;
};

// The caller receives the object's initial reference and must release it.
HRESULT MFCreateMediaType(IMFMediaType** mediaType);
