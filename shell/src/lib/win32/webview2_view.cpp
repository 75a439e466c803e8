// The web view over WebView2. The loader is opened at run time from the program's folder, so no
// import library is linked and a machine without it still gets the client's own message.
#include <shlwapi.h>

#include <WebView2.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/core/navigation.h"
#include "lib/core/windows_text.h"
#include "lib/win32/com.h"
#include "lib/win32/web_view.h"
#include "lib/win32/webview2_options.h"

namespace duvarel {
namespace {

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// What the one attempt to load the DLL left behind. Either `module` is null and `error` says why,
// or `module` is set and a function pointer is null when the DLL lacks that export.
// web_view_engine_missing() tells these cases apart.
struct Loader {
    HMODULE module = nullptr;
    CreateEnvironmentFunction create_environment = nullptr;
    BrowserVersionFunction browser_version = nullptr;
    DWORD error = 0;
};

// WebView2Loader.dll beside the program, never one found elsewhere on the search path.
const Loader& loader() {
    // The function-local static runs the lambda on the first call and keeps its result for the
    // life of the process. A failed load is therefore remembered, not tried again, and since the
    // module is not freed the function pointers stay valid.
    static const Loader loaded = [] {
        Loader l;
        std::wstring path(MAX_PATH, L'\0');
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        path.resize(n);
        // Cuts the program's path after its last separator and puts the DLL's name there. For
        // C:\App\client.exe the separator is at index 6, so the first 7 characters, C:\App\, are
        // kept and the result is C:\App\WebView2Loader.dll.
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
        // With a full path, this flag makes Windows look for the DLL's own dependencies starting
        // in the DLL's folder rather than the program's.
        l.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!l.module) {
            // Read straight after the failed load, before another system call can replace the
            // thread's last error. web_view_engine_missing() turns it into text later.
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

class WebView2View final : public WebView {
public:
    WebView2View(ICoreWebView2Controller* controller, ICoreWebView2* view)
        : controller_(controller), view_(view) {
        // Both pointers are borrowed: the controller is an argument of the completion callback,
        // and the view belongs to a Ref that ends with that callback. Without counts of its own
        // this object would be left with dangling pointers.
        controller_->AddRef();
        view_->AddRef();
    }
    ~WebView2View() override {
        // Close comes first, while both pointers are still held. It shuts the view down even if
        // something else still has a count on the controller, which releasing alone would not do.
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

// Header lines in the form CreateWebResourceResponse takes: separated by CR LF, with none after
// the last. With a policy the result is "Content-Type: text/html\r\nContent-Security-Policy: ...",
// without one just the first line.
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
    // A template because the navigation and new-window arguments are unrelated interfaces that
    // happen to share this getter.
    BOOL value = FALSE;
    return SUCCEEDED(args->get_IsUserInitiated(&value)) && value != FALSE;
}

// The view's settings: no browser menu, status bar or browser keys. One the view lacks is passed over.
void apply_settings(ICoreWebView2* view) {
    Ref<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.out())) || !settings) return;
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    Ref<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(settings3.out()))) &&
        settings3) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
}

// The engine's events, each told to the shell's handler of it.

HRESULT navigation_completed(WebViewEvents& events, ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    HRESULT hr = args->get_IsSuccess(&success);
    if (SUCCEEDED(hr) && !success) hr = args->get_WebErrorStatus(&status);
    if (FAILED(hr)) return hr;
    events.navigation_completed(success != FALSE, static_cast<int>(status));
    return S_OK;
}

HRESULT accelerator_key_pressed(WebViewEvents& events, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    HRESULT hr = args->get_KeyEventKind(&kind);
    if (SUCCEEDED(hr)) hr = args->get_VirtualKey(&key);
    if (FAILED(hr)) return hr;
    if (events.accelerator_key(static_cast<int>(kind), key)) args->put_Handled(TRUE);
    return S_OK;
}

HRESULT page_fullscreen_changed(WebViewEvents& events, ICoreWebView2* view) {
    BOOL contains = FALSE;
    HRESULT hr = view->get_ContainsFullScreenElement(&contains);
    if (FAILED(hr)) return hr;
    events.page_fullscreen_changed(contains != FALSE);
    return S_OK;
}

HRESULT navigation_starting(WebViewEvents& events, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    HRESULT hr = args->get_Uri(&uri);
    if (FAILED(hr)) return hr;
    std::string address = take_co_text(uri);
    if (!events.navigation_starting(address, user_initiated(args))) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT new_window_requested(WebViewEvents& events, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);  // and no new window is given: none opens
    LPWSTR uri = nullptr;
    if (SUCCEEDED(args->get_Uri(&uri))) events.new_window_requested(take_co_text(uri), user_initiated(args));
    return S_OK;
}

HRESULT process_failed(WebViewEvents& events, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    // the page's own process; the browser process's end is not the page's
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        events.process_failed();
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED) {
        events.gpu_process_failed();
    }
    return S_OK;
}

// A request to the client's own origin, answered from the embedded files.
HRESULT local_request(WebViewEvents& events, ICoreWebView2Environment* env,
                      ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri))) return S_OK;
    LocalResponse answer = events.local_request(take_co_text(uri));
    Ref<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                        static_cast<UINT>(answer.body.size())));
    std::wstring headers = wide_text(header_text(answer)).value_or(L"");
    Ref<ICoreWebView2WebResourceResponse> response;
    if (body && SUCCEEDED(env->CreateWebResourceResponse(body.p, answer.status,
                                                         answer.status == 200 ? L"OK" : L"Not Found",
                                                         headers.c_str(), response.out()))) {
        args->put_Response(response.p);
    }
    return S_OK;
}

// A handler of an engine event that passes the event's arguments on, with the shell's handlers.
template <class Interface, class Args>
Interface* forward(const IID& iid, const std::shared_ptr<WebViewEvents>& events,
                   HRESULT (*call)(WebViewEvents&, Args*)) {
    return handler<Interface>(iid, [events, call](auto*, Args* args) { return call(*events, args); });
}

// The settings and handlers the client puts on a new view; each failure is passed over.
void configure_webview(ICoreWebView2Controller* controller, ICoreWebView2* view,
                       ICoreWebView2Environment* env, const std::shared_ptr<WebViewEvents>& events) {
    apply_settings(view);
    EventRegistrationToken token{};  // the handlers stay as long as the view: their tokens are not kept
    view->add_NavigationCompleted(
        forward<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler, events, navigation_completed),
        &token);
    controller->add_AcceleratorKeyPressed(
        forward<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler, events, accelerator_key_pressed),
        &token);
    view->add_ContainsFullScreenElementChanged(
        handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
            [events](ICoreWebView2* sender, IUnknown*) { return page_fullscreen_changed(*events, sender); }),
        &token);
    // Navigation rules and new windows (the navigation filter and new-window handler).
    view->add_NavigationStarting(
        forward<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler,
                                                             events, navigation_starting),
        &token);
    view->add_NewWindowRequested(
        forward<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
                                                             events, new_window_requested),
        &token);
    view->add_ProcessFailed(forward<ICoreWebView2ProcessFailedEventHandler>(
                                IID_ICoreWebView2ProcessFailedEventHandler, events, process_failed),
                            &token);
    view->AddWebResourceRequestedFilter(L"duvarel://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    env->AddRef();  // held by the handler for the life of the view
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [events, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return local_request(*events, env, args);
            }),
        &token);
}

}  // namespace

// Checks from the outside in: the DLL, its two exports, then an installed runtime. run() calls
// this before anything is built on the view and ends the process on a reason, which lets
// create_web_view call through the loader's pointers without testing them.
std::optional<std::string> web_view_engine_missing() {
    const Loader& l = loader();
    if (!l.module) return "WebView2Loader.dll: " + windows_error_text(l.error);
    if (!l.create_environment || !l.browser_version) return std::string("WebView2Loader.dll is incomplete");
    LPWSTR version = nullptr;
    // A null folder asks for the runtime installed on the machine rather than one shipped in a
    // folder. `version` stays null if nothing is written to it, and take_co_text turns that into
    // the empty string tested below.
    HRESULT hr = l.browser_version(nullptr, &version);
    std::string found = take_co_text(version);
    if (FAILED(hr) || found.empty()) return std::string("no WebView2 runtime is installed");
    return std::nullopt;
}

// WebView2 gives the game its features itself (threads for cross-origin-isolated pages, its media,
// WebGL in workers, the storage estimate, WebRTC, WebGPU): no browser argument or setting of the
// client turns one on or off, and none can be read back before a page runs, so the line names them
// WebView2's own.
Capabilities web_view_capabilities() {
    Capabilities c;
    LPWSTR version = nullptr;
    const Loader& l = loader();
    std::string found;
    if (l.browser_version) {
        HRESULT hr = l.browser_version(nullptr, &version);
        found = take_co_text(version);
        if (FAILED(hr)) found.clear();
    }
    c.engine = "WebView2 " + (found.empty() ? std::string("(version unknown)") : found);
    c.engine_own = "WebView2";
    return c;
}

void create_web_view(HWND window, const WebViewOptions& options, WebViewEvents events, WebViewReady ready) {
    auto shared_events = std::make_shared<WebViewEvents>(std::move(events));
    auto done = std::make_shared<WebViewReady>(std::move(ready));
    auto fail = [done](HRESULT hr, const char* step) {
        (*done)(Error{std::string(step) + ": " + windows_error_text(static_cast<unsigned long>(hr))});
        return S_OK;
    };
    Rgba colour = options.background;
    ICoreWebView2EnvironmentOptions* environment_options = new_environment_options(options.browser_arguments);
    HRESULT hr = loader().create_environment(
        nullptr, options.user_data_folder.empty() ? nullptr : options.user_data_folder.c_str(),
        environment_options,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [window, shared_events, done, fail, colour](HRESULT result,
                                                        ICoreWebView2Environment* env) -> HRESULT {
                if (FAILED(result) || !env) return fail(result, "WebView2 environment");
                env->AddRef();
                return env->CreateCoreWebView2Controller(
                    window,
                    handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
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
