#pragma once
// The seam between the Windows shell and its web view. The shell gives the view a record of
// handlers, one per engine event it cares about, and asks it to navigate, fill the window's client
// area and take the focus. WebView2 is behind it in the shipped client (webview2_view.cpp); tests
// put a stand-in there that emits the same events (stand_in_view.cpp).
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/assets.h"
#include "lib/core/color.h"
#include "lib/core/result.h"
#include "lib/core/web_platform.h"

namespace duvarel {

struct WebViewEvents {
    // A top-level navigation (a redirect too) is about to start: true lets it go on. The flag is
    // the engine's word that the player's gesture started it (the client's own navigations count
    // as the player's too).
    std::function<bool(const std::string& uri, bool user_initiated)> navigation_starting;
    // The page asked for a new window, through the player's gesture or not; none ever opens.
    std::function<void(const std::string& uri, bool user_initiated)> new_window_requested;
    // A top-level navigation ended: its engine error status when it failed.
    std::function<void(bool success, int web_error_status)> navigation_completed;
    // A key the view saw before the page: kind and virtual key as the engine reports them; true
    // marks it handled (it goes no further).
    std::function<bool(int kind, unsigned virtual_key)> accelerator_key;
    // The page entered (true) or left its own full screen.
    std::function<void(bool)> page_fullscreen_changed;
    // The page's process ended or stopped answering for good.
    std::function<void()> process_failed;
    // The engine's GPU process ended.
    std::function<void()> gpu_process_failed;
    // A request to the client's own origin: the address as the view has it.
    std::function<LocalResponse(const std::string& uri)> local_request;
};

class WebView {
public:
    WebView() = default;
    virtual ~WebView() = default;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    virtual void navigate(const std::string& uri) = 0;
    virtual void set_bounds(const RECT& bounds) = 0;
    virtual void focus() = 0;
    // Runs a script of the client's own in the page (its answer is not awaited).
    virtual void run_script(const std::string& script) = 0;
};

struct WebViewOptions {
    Rgba background;
    std::wstring user_data_folder;
    std::wstring browser_arguments;
};

using WebViewReady = std::function<void(Result<std::unique_ptr<WebView>>)>;

// Creates the view in `window`; `ready` runs later on the UI thread with the view, or with the
// reason there is none.
void create_web_view(HWND window, const WebViewOptions& options, WebViewEvents events, WebViewReady ready);

// Nothing when the view's engine can run here; else the reason, for the log.
std::optional<std::string> web_view_engine_missing();

// The view's engine, by name and version, and what it gives the game by itself: for the support
// line at start.
Capabilities web_view_capabilities();

}  // namespace duvarel
