#include "lib/core/profile.h"

namespace duvarel {

std::string folder_problem_line(const FolderProblem& p) {
    return "duvarel: cannot write the folder " + p.folder + " (" + p.reason +
           "): the login and the game's saved data will not be kept";
}

std::string profile_notice_text(const std::vector<FolderProblem>& problems) {
    if (problems.empty()) return {};
    std::string text = problems.size() == 1 ? "Não foi possível gravar na pasta do perfil do Duvarel:\n"
                                            : "Não foi possível gravar nas pastas do perfil do Duvarel:\n";
    for (const FolderProblem& p : problems) text += "\n" + p.folder;
    text +=
        "\n\nO jogo continua, mas o seu login e o que o jogo guarda neste computador podem não ser "
        "lembrados da próxima vez. Verifique se há espaço livre no disco e se a pasta pode ser gravada.";
    return text;
}

}  // namespace duvarel
