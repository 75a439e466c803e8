/*
 * Words the folder problems for standard error and for the player, and works out which folders a
 * private session may go in and how much room site data gets. Nothing here touches the disk: it
 * turns values into text, lists and numbers.
 */
#include "lib/core/profile.h"

#include <algorithm>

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
        "\n\nO jogo continua, mas desta vez nada fica guardado neste computador: o seu login não será "
        "mantido e o que o jogo guarda se perde ao fechar. Verifique se há espaço livre no disco e se a "
        "pasta pode ser gravada.";
    return text;
}

std::vector<std::string> session_folder_parents(const std::string& runtime, const std::string& temporary) {
    // An unset runtime folder, or one equal to the temporary folder, would only add a useless or
    // repeated try.
    if (runtime.empty() || runtime == temporary) return {temporary};
    return {runtime, temporary};
}

std::uint64_t site_data_bound(std::uint64_t capacity) {
    if (capacity == 0) return kSiteDataMostBytes / 10;
    return std::min(capacity / 10, kSiteDataMostBytes);
}

// A volume of 5 GiB gives 0.5; from 10 GiB up the cap holds it at 1.0.
double site_data_share(std::uint64_t capacity) {
    return static_cast<double>(site_data_bound(capacity)) / static_cast<double>(kEngineQuotaVolumeBytes);
}

}  // namespace duvarel
