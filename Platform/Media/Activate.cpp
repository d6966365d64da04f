/*
 * Runs the factory on first activation, keeps the result, and answers later activations by
 * querying that same object.
 */
#include "Platform/Media/Activate.h"

FactoryActivate::FactoryActivate(Factory factory) : factory_(std::move(factory)) {}

HRESULT FactoryActivate::ActivateObject(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The lock is held while the factory runs, so the factory must not call back into this object.
    std::lock_guard lock(mutex_);
    if (!object_) {
        if (!factory_) return E_UNEXPECTED;
        IUnknown* created = nullptr;
        const HRESULT hr = factory_(&created);
        // A failure leaves object_ empty, so the next call runs the factory again.
        if (FAILED(hr)) return hr;
        if (created == nullptr) return E_UNEXPECTED;
        object_ = ComPtr<IUnknown>::Attach(created);
    }
    return object_->QueryInterface(riid, object);
}

HRESULT FactoryActivate::ShutdownObject() {
    std::lock_guard lock(mutex_);
    object_.Reset();
    return S_OK;
}

HRESULT FactoryActivate::DetachObject() {
    std::lock_guard lock(mutex_);
    object_.Reset();
    return S_OK;
}
