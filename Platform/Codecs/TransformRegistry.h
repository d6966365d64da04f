// The transforms MFTEnumEx lists: the platform's own encoders plus those
// registered in-process with MFTRegisterLocal (tests add fakes and the
// asynchronous encoder that way). Thread-safe: one mutex guards both lists;
// factories run outside it, when an activation object is activated.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Media/Transform.h"

struct TransformRegistration {
    TransformFactory factory;
    GUID category = GUID_NULL;
    std::wstring name;
    CLSID clsid = GUID_NULL;
    // MFT_ENUM_FLAG_SYNCMFT, _ASYNCMFT, _HARDWARE, _FIELDOFUSE, _TRANSCODE_ONLY.
    UINT32 flags = MFT_ENUM_FLAG_SYNCMFT;
    std::vector<MFT_REGISTER_TYPE_INFO> inputTypes;
    std::vector<MFT_REGISTER_TYPE_INFO> outputTypes;
    // Higher sorts first under MFT_ENUM_FLAG_SORTANDFILTER.
    UINT32 merit = 0;
    // Hardware transforms: what MFT_ENUM_HARDWARE_URL_Attribute says ("vaapi"); empty: the name.
    std::wstring hardwareUrl;
    // Asked at each enumeration: false leaves the transform out (its device
    // is not there, or must not be touched now). Empty: always listed.
    std::function<bool()> available;
};

class TransformRegistry {
public:
    // The process's registry, holding the platform's transforms.
    static TransformRegistry& Instance();

    explicit TransformRegistry(std::vector<TransformRegistration> platformTransforms);

    HRESULT Enumerate(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                      const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);
    HRESULT RegisterLocal(TransformRegistration registration);
    // Removes every local registration of clsid; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when none.
    HRESULT UnregisterLocal(REFCLSID clsid);

    // The registrations that match, in the order MFTEnumEx lists them: with
    // MFT_ENUM_FLAG_SORTANDFILTER local ones first, then by merit; without it
    // in registration order (platform first).
    static std::vector<TransformRegistration> Select(const std::vector<TransformRegistration>& platform,
                                                     const std::vector<TransformRegistration>& local, REFGUID category,
                                                     UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                                                     const MFT_REGISTER_TYPE_INFO* outputType);

    // The activation object of one registration, with the friendly name,
    // class id and (asynchronous ones) MF_TRANSFORM_ASYNC attributes.
    static HRESULT CreateActivate(const TransformRegistration& registration, IMFActivate** activate);

private:
    std::mutex mutex_;
    const std::vector<TransformRegistration> platform_;
    std::vector<TransformRegistration> local_;
};

constexpr HRESULT HRESULT_NOT_FOUND = MakeHresult(0x80070490u);
