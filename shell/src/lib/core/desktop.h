#pragma once
// How the client fits the desktop it runs on: the page language, and the renderer fallback.
#include <string_view>

namespace duvarel {

// The page language when the system names none ("C", "POSIX" and their UTF-8 forms).
inline constexpr const char* kFallbackPageLanguage = "pt-BR";

constexpr bool is_untranslated_locale(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    return base.empty() || base == "C" || base == "POSIX";
}

// The engine's DMA-BUF renderer leaves the window blank on NVIDIA's own driver (the workaround and
// when it can go: gtk/renderer.cpp). The player's switch forces the engine's fallback too; a value
// the player set for the engine's own variable is left alone. The switch's first name still works:
// players were told it.
inline constexpr const char* kNoDmabufSwitch = "DUVAREL_NO_DMABUF";
inline constexpr const char* kNoDmabufSwitchAlias = "DUVAREL_SEM_DMABUF";
inline constexpr const char* kEngineDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

constexpr bool use_dmabuf_fallback(bool player_switch, bool nvidia_driver_loaded, bool engine_variable_set) {
    return !engine_variable_set && (player_switch || nvidia_driver_loaded);
}

// What the player reads when no program could open an outside address.
inline constexpr const char* kNoBrowserText =
    "Nao foi possivel abrir o navegador. Copie o endereco abaixo e abra-o no seu navegador.";

}  // namespace duvarel
