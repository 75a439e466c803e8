#include "lib/core/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace duvarel {
namespace {

FolderProblem problem(const std::string& folder, int error) {
    return {folder, std::strerror(error)};
}

}  // namespace

std::optional<FolderProblem> unwritable_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // never replaces what is there
    if (ec) return FolderProblem{folder, ec.value() == EEXIST ? std::strerror(ENOTDIR) : ec.message()};
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return problem(folder, errno);
    if (!S_ISDIR(st.st_mode)) return problem(folder, ENOTDIR);
    std::string probe = folder + "/.duvarel-gravavel-XXXXXX";
    int fd = ::mkstemp(probe.data());  // a new name of its own: nothing is overwritten
    if (fd < 0) return problem(folder, errno);
    // A full disk still lets a file be created; its first block is what it cannot have.
    char block[4096] = {};
    ssize_t written = ::write(fd, block, sizeof block);
    int error = written == static_cast<ssize_t>(sizeof block) ? 0 : written < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && !error) error = errno;
    ::unlink(probe.c_str());
    if (error) return problem(folder, error);
    return std::nullopt;
}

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
