// The web view over WebView2. The loader is opened at run time from the program's folder, so no
// import library is linked and a machine without it still gets the client's own message.
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <string>
#include <utility>

#include "lib/core/navigation.h"
#include "lib/core/windows_text.h"
#include "lib/win32/web_view.h"

namespace duvarel {
namespace {

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
    HMODULE module = nullptr;
    CreateEnvironmentFunction create_environment = nullptr;
    BrowserVersionFunction browser_version = nullptr;
    DWORD error = 0;
};

// WebView2Loader.dll beside the program, never one found elsewhere on the search path.
const Loader& loader() {
    static const Loader loaded = [] {
        Loader l;
        std::wstring path(MAX_PATH, L'\0');
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        path.resize(n);
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
        l.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!l.module) {
            l.error = GetLastError();
            return l;
        }
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
        l.create_environment = reinterpret_cast<CreateEnvironmentFunction>(
            reinterpret_cast<void*>(GetProcAddress(l.module, "CreateCoreWebView2EnvironmentWithOptions")));
        l.browser_version = reinterpret_cast<BrowserVersionFunction>(reinterpret_cast<void*>(
            GetProcAddress(l.module, "GetAvailableCoreWebView2BrowserVersionString")));
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        return l;
    }();
    return loaded;
}

// A COM object of one interface (and IUnknown), counted; its methods are the subclass's.
template <class Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

// An event or completion handler that calls a function.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> call)
        : ComObject<Interface>(iid), call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

private:
    std::function<HRESULT(Args...)> call_;
};

template <class Interface, class... Args, class Call>
Interface* handler(const IID& iid, Call call) {
    return new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(call)));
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

LPWSTR co_text(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = L'\0';
    }
    return out;
}

std::string take_co_text(LPWSTR text) {
    std::string out = text ? utf8_text(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

// The client's own scheme: secure, with an authority ("duvarel://localhost/..."), reachable from
// its own pages only.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    SchemeRegistration() : ComObject(IID_ICoreWebView2CustomSchemeRegistration) {}
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = co_text(L"duvarel");
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }
};

// The environment's options: the browser arguments and the custom scheme; the rest as WebView2
// has them.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
    EnvironmentOptions(const EnvironmentOptions&) = delete;
    EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;
    ~EnvironmentOptions() {
        if (scheme_) scheme_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        *value = co_text(arguments_);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        *value = co_text(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        *value = co_text(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE
    GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
        *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*out) return E_OUTOFMEMORY;
        scheme_->AddRef();
        (*out)[0] = scheme_;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                           ICoreWebView2CustomSchemeRegistration**) override {
        return S_OK;
    }

private:
    std::wstring arguments_;
    ICoreWebView2CustomSchemeRegistration* scheme_ = new SchemeRegistration();
    std::atomic<ULONG> refs_{1};
};

class WebView2View final : public WebView {
public:
    WebView2View(ICoreWebView2Controller* controller, ICoreWebView2* view)
        : controller_(controller), view_(view) {
        controller_->AddRef();
        view_->AddRef();
    }
    ~WebView2View() override {
        controller_->Close();
        view_->Release();
        controller_->Release();
    }
    WebView2View(const WebView2View&) = delete;
    WebView2View& operator=(const WebView2View&) = delete;

    void navigate(const std::string& uri) override {
        if (std::optional<std::wstring> wide = wide_text(uri)) view_->Navigate(wide->c_str());
    }
    void set_bounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
    void focus() override { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }
    void run_script(const std::string& script) override {
        if (std::optional<std::wstring> wide = wide_text(script))
            view_->ExecuteScript(wide->c_str(), nullptr);
    }

private:
    ICoreWebView2Controller* controller_;
    ICoreWebView2* view_;
};

std::string header_text(const LocalResponse& answer) {
    std::string headers = "Content-Type: " + answer.content_type;
    if (answer.content_security_policy)
        headers += "\r\nContent-Security-Policy: " + *answer.content_security_policy;
    return headers;
}

// Whether the player's gesture started the request the event is about; when the engine cannot
// say, it was the page's own.
template <class Args>
bool user_initiated(Args* args) {
    BOOL value = FALSE;
    return SUCCEEDED(args->get_IsUserInitiated(&value)) && value != FALSE;
}

// The settings and handlers the client puts on a new view; each failure is passed over.
void configure_webview(ICoreWebView2Controller* controller, ICoreWebView2* view,
                       ICoreWebView2Environment* env, const std::shared_ptr<WebViewEvents>& events) {
    Ref<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        Ref<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                               reinterpret_cast<void**>(settings3.out()))) &&
            settings3) {
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }
    EventRegistrationToken token{};  // the handlers stay as long as the view: their tokens are not kept
    view->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationCompletedEventArgs*>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [events](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                BOOL success = FALSE;
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                HRESULT hr = args->get_IsSuccess(&success);
                if (SUCCEEDED(hr) && !success) hr = args->get_WebErrorStatus(&status);
                if (FAILED(hr)) return hr;
                events->navigation_completed(success != FALSE, static_cast<int>(status));
                return S_OK;
            }),
        &token);
    controller->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                ICoreWebView2AcceleratorKeyPressedEventArgs*>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [events](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_KEY_EVENT_KIND kind{};
                UINT key = 0;
                HRESULT hr = args->get_KeyEventKind(&kind);
                if (SUCCEEDED(hr)) hr = args->get_VirtualKey(&key);
                if (FAILED(hr)) return hr;
                if (events->accelerator_key(static_cast<int>(kind), key)) args->put_Handled(TRUE);
                return S_OK;
            }),
        &token);
    view->add_ContainsFullScreenElementChanged(
        handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*, IUnknown*>(
            IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
            [events](ICoreWebView2* sender, IUnknown*) -> HRESULT {
                BOOL contains = FALSE;
                HRESULT hr = sender->get_ContainsFullScreenElement(&contains);
                if (FAILED(hr)) return hr;
                events->page_fullscreen_changed(contains != FALSE);
                return S_OK;
            }),
        &token);
    // Navigation rules and new windows (the navigation filter and new-window handler).
    view->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [events](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                HRESULT hr = args->get_Uri(&uri);
                if (FAILED(hr)) return hr;
                std::string address = take_co_text(uri);
                if (!events->navigation_starting(address, user_initiated(args))) args->put_Cancel(TRUE);
                return S_OK;
            }),
        &token);
    view->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [events](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                args->put_Handled(TRUE);  // and no new window is given: none opens
                LPWSTR uri = nullptr;
                if (SUCCEEDED(args->get_Uri(&uri)))
                    events->new_window_requested(take_co_text(uri), user_initiated(args));
                return S_OK;
            }),
        &token);
    view->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [events](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                // the page's own process; the browser process's end is not the page's
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                    kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                    events->process_failed();
                }
                return S_OK;
            }),
        &token);
    // The client's own origin, answered from the embedded files.
    view->AddWebResourceRequestedFilter(L"duvarel://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    env->AddRef();
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [events, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                Ref<ICoreWebView2WebResourceRequest> request;
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri))) return S_OK;
                LocalResponse answer = events->local_request(take_co_text(uri));
                Ref<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                    static_cast<UINT>(answer.body.size())));
                std::wstring headers = wide_text(header_text(answer)).value_or(L"");
                Ref<ICoreWebView2WebResourceResponse> response;
                if (body && SUCCEEDED(env->CreateWebResourceResponse(
                                body.p, answer.status, answer.status == 200 ? L"OK" : L"Not Found",
                                headers.c_str(), response.out()))) {
                    args->put_Response(response.p);
                }
                return S_OK;
            }),
        &token);
}

}  // namespace

std::optional<std::string> web_view_engine_missing() {
    const Loader& l = loader();
    if (!l.module) return "WebView2Loader.dll: " + windows_error_text(l.error);
    if (!l.create_environment || !l.browser_version) return std::string("WebView2Loader.dll is incomplete");
    LPWSTR version = nullptr;
    HRESULT hr = l.browser_version(nullptr, &version);
    std::string found = take_co_text(version);
    if (FAILED(hr) || found.empty()) return std::string("no WebView2 runtime is installed");
    return std::nullopt;
}

void create_web_view(HWND window, const WebViewOptions& options, WebViewEvents events, WebViewReady ready) {
    auto shared_events = std::make_shared<WebViewEvents>(std::move(events));
    auto done = std::make_shared<WebViewReady>(std::move(ready));
    auto fail = [done](HRESULT hr, const char* step) {
        (*done)(Error{std::string(step) + ": " + windows_error_text(static_cast<unsigned long>(hr))});
        return S_OK;
    };
    Rgba colour = options.background;
    auto* environment_options = new EnvironmentOptions(options.browser_arguments);
    HRESULT hr = loader().create_environment(
        nullptr, options.user_data_folder.empty() ? nullptr : options.user_data_folder.c_str(),
        environment_options,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [window, shared_events, done, fail, colour](HRESULT result,
                                                        ICoreWebView2Environment* env) -> HRESULT {
                if (FAILED(result) || !env) return fail(result, "WebView2 environment");
                env->AddRef();
                return env->CreateCoreWebView2Controller(
                    window,
                    handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
                        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        [env, shared_events, done, fail, colour](
                            HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
                            Ref<ICoreWebView2Environment> keep(env);
                            if (FAILED(created) || !controller) return fail(created, "WebView2 controller");
                            Ref<ICoreWebView2Controller2> controller2;
                            if (SUCCEEDED(controller->QueryInterface(
                                    IID_ICoreWebView2Controller2,
                                    reinterpret_cast<void**>(controller2.out())))) {
                                controller2->put_DefaultBackgroundColor({255, colour.r, colour.g, colour.b});
                            }
                            Ref<ICoreWebView2> view;
                            if (FAILED(controller->get_CoreWebView2(view.out())) || !view) {
                                return fail(E_FAIL, "WebView2 view");
                            }
                            configure_webview(controller, view.p, env, shared_events);
                            (*done)(std::unique_ptr<WebView>(new WebView2View(controller, view.p)));
                            return S_OK;
                        }));
            }));
    environment_options->Release();
    if (FAILED(hr)) fail(hr, "WebView2 environment");
}

}  // namespace duvarel
