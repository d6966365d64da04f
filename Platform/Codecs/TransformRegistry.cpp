/*
 * Answers transform enumerations from two lists, the fixed platform one and the local one that
 * registration calls change. Enumerate copies the matching registrations under the mutex, then
 * builds one activation object from each copy after releasing it. A transform itself is created
 * only when the factory inside such an object runs. The free functions at the end forward to the
 * single process-wide instance.
 */
#include "Platform/Codecs/TransformRegistry.h"

#include <algorithm>

#include "Platform/Codecs/PlatformTransforms.h"

namespace {

// The wildcard works one way: a GUID_NULL in an offered type does not match a specific wanted one.
bool GuidMatches(REFGUID wanted, REFGUID offered) { return wanted == GUID_NULL || wanted == offered; }

// A null filter matches every transform; GUID_NULL in a filter field is a wildcard.
bool TypesMatch(const MFT_REGISTER_TYPE_INFO* filter, const std::vector<MFT_REGISTER_TYPE_INFO>& offered) {
    if (filter == nullptr) return true;
    // Major type and subtype must match within the same offered entry. A registration that offers
    // no types matches only a null filter.
    return std::any_of(offered.begin(), offered.end(), [filter](const MFT_REGISTER_TYPE_INFO& type) {
        return GuidMatches(filter->guidMajorType, type.guidMajorType) &&
               GuidMatches(filter->guidSubtype, type.guidSubtype);
    });
}

// Hardware transforms are asynchronous as well, but are listed only when the
// caller asks for hardware; field-of-use and transcode-only ones only on request.
bool KindMatches(UINT32 wanted, UINT32 offered) {
    // These two tests only rule entries out. A field-of-use entry that passes must still match by
    // kind below, so a synchronous one needs both flags in the request.
    if ((offered & MFT_ENUM_FLAG_FIELDOFUSE) && !(wanted & MFT_ENUM_FLAG_FIELDOFUSE)) return false;
    if ((offered & MFT_ENUM_FLAG_TRANSCODE_ONLY) && !(wanted & MFT_ENUM_FLAG_TRANSCODE_ONLY)) return false;
    // Must come before the asynchronous test, since hardware entries usually carry both flags: one
    // with ASYNCMFT and HARDWARE stays hidden from a request for ASYNCMFT alone. An entry with no
    // kind flag at all counts as synchronous.
    if (offered & MFT_ENUM_FLAG_HARDWARE) return (wanted & MFT_ENUM_FLAG_HARDWARE) != 0;
    if (offered & MFT_ENUM_FLAG_ASYNCMFT) return (wanted & MFT_ENUM_FLAG_ASYNCMFT) != 0;
    return (wanted & MFT_ENUM_FLAG_SYNCMFT) != 0;
}

// Zero flags mean synchronous transforms, sorted, so no hardware. Only an exact zero gets this
// default: SORTANDFILTER alone names no kind and therefore selects nothing.
UINT32 EffectiveFlags(UINT32 flags) {
    return flags == 0 ? (MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER) : flags;
}

void AppendMatching(const std::vector<TransformRegistration>& from, REFGUID category, UINT32 flags,
                    const MFT_REGISTER_TYPE_INFO* inputType, const MFT_REGISTER_TYPE_INFO* outputType,
                    std::vector<TransformRegistration>* to) {
    for (const TransformRegistration& entry : from) {
        // The available callback comes last, so a device is looked for only when everything else
        // matches. Enumerate holds the registry mutex meanwhile, so the callback must not call
        // back into the registry.
        if (entry.category == category && KindMatches(flags, entry.flags) && TypesMatch(inputType, entry.inputTypes) &&
            TypesMatch(outputType, entry.outputTypes) && (!entry.available || entry.available()))
            to->push_back(entry);
    }
}

}  // namespace

TransformRegistry& TransformRegistry::Instance() {
    static TransformRegistry registry(PlatformTransforms());
    return registry;
}

TransformRegistry::TransformRegistry(std::vector<TransformRegistration> platformTransforms)
    : platform_(std::move(platformTransforms)) {}

// Local registrations are this process's own entries of the registry: they
// are listed whether or not MFT_ENUM_FLAG_LOCALMFT is given, so that callers
// which ask for hardware or sorted results still find what tests register.
std::vector<TransformRegistration> TransformRegistry::Select(const std::vector<TransformRegistration>& platform,
                                                             const std::vector<TransformRegistration>& local,
                                                             REFGUID category, UINT32 flags,
                                                             const MFT_REGISTER_TYPE_INFO* inputType,
                                                             const MFT_REGISTER_TYPE_INFO* outputType) {
    const UINT32 wanted = EffectiveFlags(flags);
    std::vector<TransformRegistration> result;
    if (!(wanted & MFT_ENUM_FLAG_SORTANDFILTER)) {
        AppendMatching(platform, category, wanted, inputType, outputType, &result);
        AppendMatching(local, category, wanted, inputType, outputType, &result);
        return result;
    }
    AppendMatching(local, category, wanted, inputType, outputType, &result);
    // Kept as an index because the next append may reallocate the vector and invalidate iterators.
    const auto platformStart = static_cast<std::ptrdiff_t>(result.size());
    AppendMatching(platform, category, wanted, inputType, outputType, &result);
    auto byMerit = [](const TransformRegistration& a, const TransformRegistration& b) { return a.merit > b.merit; };
    // The two parts are sorted apart, so merit never lifts a platform entry over a local one:
    // local merits 0 and 3 with platform merits 1 and 2 give 3, 0, 2, 1. The stable sort keeps
    // registration order among equals.
    std::stable_sort(result.begin(), result.begin() + platformStart, byMerit);
    std::stable_sort(result.begin() + platformStart, result.end(), byMerit);
    return result;
}

HRESULT TransformRegistry::CreateActivate(const TransformRegistration& registration, IMFActivate** activate) {
    if (activate == nullptr) return E_POINTER;
    // The activation object owns a copy of the factory, as it outlives the registration passed in
    // and keeps working after that class id is unregistered.
    TransformFactory factory = registration.factory;
    auto object = MakeComObject<FactoryActivate>([factory](IUnknown** created) -> HRESULT {
        IMFTransform* transform = nullptr;
        const HRESULT hr = factory(&transform);
        if (FAILED(hr)) return hr;
        // A factory that reports success without an object is turned into a failure. Otherwise the
        // reference it returned passes on to the caller unchanged.
        if (transform == nullptr) return E_UNEXPECTED;
        *created = transform;
        return S_OK;
    });
    HRESULT hr = object->SetString(MFT_FRIENDLY_NAME_Attribute, registration.name.c_str());
    if (SUCCEEDED(hr)) hr = object->SetGUID(MFT_TRANSFORM_CLSID_Attribute, registration.clsid);
    // The hardware flag alone is enough to mark a transform asynchronous.
    if (SUCCEEDED(hr) && (registration.flags & (MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE)))
        hr = object->SetUINT32(MF_TRANSFORM_ASYNC, TRUE);
    if (SUCCEEDED(hr) && (registration.flags & MFT_ENUM_FLAG_HARDWARE))
        hr = object->SetString(MFT_ENUM_HARDWARE_URL_Attribute, registration.hardwareUrl.empty()
                                                                    ? registration.name.c_str()
                                                                    : registration.hardwareUrl.c_str());
    if (FAILED(hr)) return hr;
    *activate = object.Detach();
    return S_OK;
}

HRESULT TransformRegistry::Enumerate(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                                     const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates,
                                     UINT32* count) {
    if (activates == nullptr || count == nullptr) return E_POINTER;
    *activates = nullptr;
    *count = 0;
    std::vector<TransformRegistration> selected;
    {
        // Only the selection needs the lock, since it yields copies.
        std::lock_guard lock(mutex_);
        selected = Select(platform_, local_, category, flags, inputType, outputType);
    }
    // No match is a success with a null array and a count of zero.
    if (selected.empty()) return S_OK;
    std::vector<ComPtr<IMFActivate>> objects(selected.size());
    for (size_t i = 0; i < selected.size(); ++i) {
        const HRESULT hr = CreateActivate(selected[i], objects[i].ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
    }
    // An array of pointers, as the caller frees it.
    auto* array = static_cast<IMFActivate**>(
        CoTaskMemAlloc(objects.size() * sizeof(IMFActivate*)));  // NOLINT(bugprone-sizeof-expression)
    if (array == nullptr) return E_OUTOFMEMORY;
    // Ownership moves only now that nothing can fail; on the earlier exits the smart pointers
    // release the objects. The caller must release each element and then free the array with
    // CoTaskMemFree.
    for (size_t i = 0; i < objects.size(); ++i) array[i] = objects[i].Detach();
    *activates = array;
    *count = static_cast<UINT32>(objects.size());
    return S_OK;
}

HRESULT TransformRegistry::RegisterLocal(TransformRegistration registration) {
    if (!registration.factory) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Duplicates are accepted: a class id registered twice is listed twice, and one
    // UnregisterLocal removes both.
    local_.push_back(std::move(registration));
    return S_OK;
}

HRESULT TransformRegistry::UnregisterLocal(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    // Platform entries are not searched, so the class id of a built-in encoder gives not-found
    // unless a local entry shares it.
    const auto removed =
        std::erase_if(local_, [&clsid](const TransformRegistration& entry) { return entry.clsid == clsid; });
    return removed == 0 ? HRESULT_NOT_FOUND : S_OK;
}

HRESULT MFTEnumEx(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count) {
    return TransformRegistry::Instance().Enumerate(category, flags, inputType, outputType, activates, count);
}

HRESULT MFTRegisterLocal(TransformFactory factory, REFGUID category, LPCWSTR name, REFCLSID clsid, UINT32 flags,
                         UINT32 inputTypeCount, const MFT_REGISTER_TYPE_INFO* inputTypes, UINT32 outputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* outputTypes) {
    // A null array is allowed with a count of zero, which makes the assign calls below copy an
    // empty range.
    if ((inputTypeCount != 0 && inputTypes == nullptr) || (outputTypeCount != 0 && outputTypes == nullptr))
        return E_INVALIDARG;
    TransformRegistration registration;
    registration.factory = std::move(factory);
    registration.category = category;
    registration.name = name ? name : L"";
    registration.clsid = clsid;
    registration.flags = flags;
    registration.inputTypes.assign(inputTypes, inputTypes + inputTypeCount);
    registration.outputTypes.assign(outputTypes, outputTypes + outputTypeCount);
    return TransformRegistry::Instance().RegisterLocal(std::move(registration));
}

HRESULT MFTUnregisterLocalByCLSID(REFCLSID clsid) { return TransformRegistry::Instance().UnregisterLocal(clsid); }
