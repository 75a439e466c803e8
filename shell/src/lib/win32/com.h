#pragma once
// The COM the client needs to talk to WebView2: objects of its own (counted, of one or more
// interfaces), event and completion handlers that call a function, a pointer that releases what it
// holds, and the strings the engine and the client hand each other.
#include <windows.h>
// after windows.h
#include <objbase.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "lib/core/windows_text.h"

namespace duvarel {

// A COM object of the given interfaces (and IUnknown, as the first of them), counted; their
// methods are the subclass's. Its interface ids come in the interfaces' order.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    template <class... Ids>
    explicit ComObject(const Ids&... ids) : ids_{{ids...}} {
        static_assert(sizeof...(Ids) == sizeof...(Interfaces), "one interface id per interface");
    }
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<First*>(this)
                                              : find(riid, std::index_sequence_for<Interfaces...>{});
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <std::size_t... I>
    void* find(REFIID riid, std::index_sequence<I...>) {
        void* found = nullptr;
        ((found = found ? found : IsEqualIID(riid, ids_[I]) ? static_cast<Interfaces*>(this) : nullptr), ...);
        return found;
    }

    std::array<IID, sizeof...(Interfaces)> ids_;
    std::atomic<ULONG> refs_{1};
};

// An event or completion handler that calls a function with its Invoke's arguments.
template <class Interface, class Invoke>
class Handler;
template <class Interface, class Owner, class... Args>
class Handler<Interface, HRESULT (Owner::*)(Args...)> final : public ComObject<Interface> {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> call)
        : ComObject<Interface>(iid), call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

private:
    std::function<HRESULT(Args...)> call_;
};

// A new handler of `Interface` (its id `iid`) that calls `call`; its one reference is the caller's.
template <class Interface, class Call>
Interface* handler(const IID& iid, Call call) {
    return new Handler<Interface, decltype(&Interface::Invoke)>(iid, std::move(call));
}

// Releases a COM pointer when it goes.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* owned) : p(owned) {}
    ~Ref() {
        if (p) p->Release();
    }
    Ref(const Ref& other) : p(other.p) {
        if (p) p->AddRef();
    }
    Ref& operator=(const Ref&) = delete;
    T** out() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A string the engine takes and frees (CoTaskMemAlloc); null when there is no memory for it.
inline LPWSTR co_text(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = L'\0';
    }
    return out;
}

// A string the engine gave (freed here), as UTF-8; empty for none.
inline std::string take_co_text(LPWSTR text) {
    std::string out = text ? utf8_text(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

}  // namespace duvarel
