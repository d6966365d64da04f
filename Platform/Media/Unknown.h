// IUnknown, the reference-counted base of every platform object, the ComPtr
// smart pointer our own code holds them with, and ComBase, which implements
// the counting and QueryInterface for concrete classes.
#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/Media/Guid.h"

struct IUnknown {
    static constexpr GUID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    // Both return the count after the change, so tests can observe it.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Interfaces declare their IID as kIid and their parent interface as Parent.
template <class T>
constexpr const GUID& IidOf() {
    return T::kIid;
}
// pp is the address of an interface pointer (T**): the IID is T's.
#define IID_PPV_ARGS(pp)                                                                          \
    IidOf<std::remove_pointer_t<std::remove_pointer_t<std::remove_reference_t<decltype(pp)>>>>(), \
        reinterpret_cast<void**>(pp)

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on ptr.
    ComPtr(T* ptr) : ptr_(ptr) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* ptr) {
        ComPtr(ptr).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr Attach(T* ptr) {
        ComPtr result;
        result.ptr_ = ptr;
        return result;
    }
    // Gives up ownership of the reference without releasing it.
    T* Detach() { return std::exchange(ptr_, nullptr); }

    void Reset() {
        if (T* old = std::exchange(ptr_, nullptr)) old->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Out-parameter form: releases the current object first.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &ptr_;
    }
    T** GetAddressOf() { return &ptr_; }

    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!ptr_) return E_POINTER;
        return ptr_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

private:
    T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    return a.Get() == b.Get();
}

namespace detail {
template <class I>
bool IidInChain(REFIID riid) {
    if (riid == IidOf<I>()) return true;
    if constexpr (!std::is_same_v<I, IUnknown>) return IidInChain<typename I::Parent>(riid);
    return false;
}
}  // namespace detail

// Implements IUnknown for a class that implements the interfaces Ifaces (each
// with its parent chain). Objects start with one reference owned by their
// creator; the last Release deletes them.
template <class... Ifaces>
class ComBase : public Ifaces... {
public:
    ComBase() = default;
    ComBase(const ComBase&) = delete;
    ComBase& operator=(const ComBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::kIid) {
            *object = static_cast<IUnknown*>(static_cast<FirstIface*>(this));
        } else {
            (TryInterface<Ifaces>(riid, object) || ...);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG remaining = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    virtual ~ComBase() = default;

private:
    using FirstIface = std::tuple_element_t<0, std::tuple<Ifaces...>>;

    template <class I>
    bool TryInterface(REFIID riid, void** object) {
        if (!detail::IidInChain<I>(riid)) return false;
        *object = static_cast<I*>(this);
        return true;
    }

    std::atomic<ULONG> refCount_{1};
};

// Creates a ComBase-derived object; the ComPtr owns its initial reference.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

// Hands a ComPtr's reference to an out-parameter (the caller then owns it).
template <class T, class U>
HRESULT CopyToOut(const ComPtr<T>& object, U** out) {
    if (out == nullptr) return E_POINTER;
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}
