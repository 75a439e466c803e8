#pragma once
// What the game page may reach beyond its window, carried out for the engine: the documents the
// window shows, its print(), and (each in a file of its own) downloads, permissions and the
// player's input. The rules are the core's (lib/core/containment.h).
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/navigation.h"

#include "lib/gtk/app.h"

namespace duvarel {

// print(), downloads, permissions and the player's input, for the window's view (after its own
// handlers).
void attach_containment(App& app);

// Whether an answer to the window's view is refused: one the engine cannot show (it would become a
// download), or a notice of the start page the client did not load itself.
bool answer_refused(WebKitResponsePolicyDecision* response, const std::optional<ParsedUrl>& url);

// A page the client itself loads in the window (a notice of the start page among them).
void load_client_page(App& app, std::string_view address);

// Whether the window shows a page the client itself loaded there (a notice of the start page).
bool showing_client_notice(App& app);

// A document that committed in the window without being allowed is taken back.
void check_shown_document(App& app);

}  // namespace duvarel
