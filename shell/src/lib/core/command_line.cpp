#include "lib/core/command_line.h"

#include "lib/core/desktop.h"

namespace duvarel {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;  // what follows is no option
        if (arg == "--version" || arg == "-V") return {CommandAction::print_version, arg};
        if (arg == "--help" || arg == "-h") return {CommandAction::print_help, arg};
        if (arg.size() > 1 && arg.front() == '-') return {CommandAction::unknown_option, arg};
    }
    return {};
}

std::string version_text(std::string_view product, std::string_view version) {
    return std::string(product) + " " + std::string(version) + "\n";
}

std::string help_text(std::string_view program) {
    std::string p(program);
    return "Uso: " + p +
           " [--help | --version]\n"
           "Abre o jogo Duvarel numa janela própria.\n"
           "\n"
           "  -h, --help      mostra esta ajuda e sai\n"
           "  -V, --version   mostra a versão e sai\n"
           "\n"
           "Variáveis de ambiente:\n"
           "  " +
           std::string(kNoDmabufSwitch) +
           "=1\n"
           "      desliga o renderizador DMA-BUF do WebKit (janela em branco com o driver da\n"
           "      NVIDIA); " +
           std::string(kNoDmabufSwitchAlias) +
           " também vale\n"
           "  DUVAREL_DESKTOP_SEM_ATUALIZACAO=1\n"
           "      não procura atualizações nesta execução\n"
           "  XDG_CURRENT_DESKTOP=gamescope, SteamDeck=1 ou SteamGamepadUI=1\n"
           "      modo de jogo do Steam: tela cheia desde o início e o teclado virtual nos\n"
           "      campos de texto do jogo\n";
}

std::string unknown_option_text(std::string_view program, std::string_view option) {
    return std::string(program) + ": opção desconhecida: " + std::string(option) + " (veja " +
           std::string(program) + " --help)\n";
}

}  // namespace duvarel
