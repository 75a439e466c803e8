#pragma once
// What the game page may reach beyond its window, carried out for the engine: the documents the
// window shows, its print(), and (each in a file of its own) downloads, permissions and the
// player's input. The rules are the core's (lib/core/containment.h).
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "lib/core/navigation.h"

namespace duvarel {

// The pages the client itself loads in the game's view (the start page in error mode, its notices).
struct ClientPages {
    WebKitWebView* view;
    const AppConfig* settings;  // the game's address, hosts and path
    std::string last;           // the last one loaded there
};

// The game view's, made from the settings of the game it shows and kept with the view.
ClientPages& client_pages(WebKitWebView* view, const AppConfig& settings);

// For the game's view, after its navigation and load handlers: answers it must not take, print(),
// downloads, permissions and the player's input.
void attach_containment(GtkWindow* window, WebKitWebView* view, const ClientPages& pages);

// A page the client itself loads in the window (a notice of the start page among them).
void load_client_page(ClientPages& pages, std::string_view address);

// Whether the window shows a page the client itself loaded there (a notice of the start page).
bool showing_client_notice(const ClientPages& pages);

// A document that committed in the view without being allowed is taken back.
void check_shown_document(const ClientPages& pages);

}  // namespace duvarel
