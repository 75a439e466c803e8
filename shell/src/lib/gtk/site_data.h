#pragma once
// The player's way out when the game's own data keeps it from loading (cookies that outgrow what
// the server takes, a broken cache): the notice offers to clear the game's data, asked first.
#include <functional>
#include <string_view>

#include "lib/gtk/app.h"

namespace duvarel {

// The address the notice's "Limpar dados do jogo" button goes to, on the client's own scheme.
inline constexpr std::string_view kClearSiteDataPath = "/limpar-dados";

// The player asked, from a notice the client itself shows in the game's view: a question first,
// then the game's cookies, cache and site data are cleared and the game is loaded again. Once at a
// time; from anywhere else (the game's page itself, the start page's view) nothing happens.
void clear_site_data_asked(const App& app, WebKitWebView* from);

// A service worker of the game's may answer the game's own requests while its page runs (offline
// play), but not the client's loads of the game: with a worker answering every navigation, the
// start would show the worker's page for a server that is down or refuses, and neither the retry
// ladder nor the way out would come. So before the client loads the game (at start, and whenever it
// shows a page of its own, before the start page goes back to the game) the workers' registrations
// are removed; what they cached (the Cache API) stays. `then` runs once they are gone (or removing
// them failed).
void forget_service_workers(WebKitWebView* view, std::function<void()> then);

}  // namespace duvarel
