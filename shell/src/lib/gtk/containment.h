#pragma once
// What the game page may reach beyond its window, carried out for the engine: the sandbox of the
// page's process, downloads, permission requests, the hand-over of addresses to the default
// browser and the documents the window shows. The rules are the core's (lib/core/containment.h).
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/navigation.h"

#include "lib/gtk/app.h"

namespace duvarel {

// Starts finding out whether bubblewrap can run here, early, so the answer is ready by the time the
// engine is set up.
void start_sandbox_check();

// Runs the page's processes under the engine's bubblewrap sandbox, with the navigation guard's
// folder readable inside it; where bubblewrap cannot run here, one line on standard error and no
// sandbox (the engine would end the client otherwise). Before any page loads.
void enable_web_sandbox(WebKitWebContext* context, const std::string& web_process_folder);

// Downloads, permissions and the player's input, for the window's view (after its own handlers).
void attach_containment(App& app);

// Whether an answer to the window's view is refused: one the engine cannot show (it would become a
// download), or a notice of the start page the client did not load itself.
bool answer_refused(WebKitResponsePolicyDecision* response, const std::optional<ParsedUrl>& url);

// Whether an address may go to the default browser now: once within a few seconds, and at a
// small rate without the player's input. Reports a burst of dropped ones once.
bool hand_over_allowed(const std::string& address);

// The one window that shows an address no program could open, to copy: a new address replaces
// the one it shows.
void show_address_to_copy(const std::string& address);

// A page the client itself loads in the window (a notice of the start page among them).
void load_client_page(App& app, std::string_view address);

// Whether the window shows a page the client itself loaded there (a notice of the start page).
bool showing_client_notice(App& app);

// A document that committed in the window without being allowed is taken back.
void check_shown_document(App& app);

}  // namespace duvarel
