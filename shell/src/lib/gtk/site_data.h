#pragma once
// The player's way out when the game's own data keeps it from loading (cookies that outgrow what
// the server takes, a broken cache): the notice offers to clear the game's data, asked first.
#include <string_view>

#include "lib/gtk/app.h"

namespace duvarel {

// The address the notice's "Limpar dados do jogo" button goes to, on the client's own scheme.
inline constexpr std::string_view kClearSiteDataPath = "/limpar-dados";

// The player asked, from a notice the client itself shows in the game's view: a question first,
// then the game's cookies, cache and site data are cleared and the game is loaded again. Once at a
// time; from anywhere else (the game's page itself, the start page's view) nothing happens.
void clear_site_data_asked(const App& app, WebKitWebView* from);

}  // namespace duvarel
