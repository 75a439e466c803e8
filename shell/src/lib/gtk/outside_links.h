#pragma once
// Addresses the window does not show go to the desktop's default handler: the web context's
// hand-overs (bounded, measured against the player's input; hand_over.h) and the one window that
// shows an address no program could open, to copy (address_window.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/app_config.h"
#include "lib/core/containment.h"

namespace duvarel {

struct OutsideLinks {
    WebKitWebContext* context;  // whose it is; held while a hand-over or the copy window still needs it
    const AppConfig* settings;  // the game's hosts and path: what the window shows
    HandOverState hand_overs;
    GtkWidget* copy_window = nullptr;  // while it is open
    GtkWidget* copy_entry = nullptr;   // the address it shows
};

// Made with the web context, from the settings of the game it shows; it lives as long as the context.
OutsideLinks& attach_outside_links(WebKitWebContext* context, const AppConfig& settings);
// The web context's, made with it.
OutsideLinks& outside_links(WebKitWebContext* context);

// Hands a web address to the desktop's default handler; anything else is ignored.
void open_externally(OutsideLinks& links, const std::string& address);

}  // namespace duvarel
