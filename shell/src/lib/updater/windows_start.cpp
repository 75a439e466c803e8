/*
 * Turns an update record and an installer's path into a program to start, taking the MSI form for
 * that kind and the NSIS form for any other.
 */
#include "lib/updater/windows_start.h"

#include "lib/core/system.h"
#include "lib/updater/package_files.h"
#include "lib/updater/windows_installer.h"

namespace duvarel {

ProgramStart windows_start(const UpdateRecord& record, const std::filesystem::path& installer_path,
                           PackageKind installer_kind) {
    const std::string installer = path_utf8(installer_path);
    WindowsCommand command = installer_kind == PackageKind::Msi
                                 ? msi_command(installer, record.install_mode, record.relaunch, record.args,
                                               environment_variable("SYSTEMROOT"))
                                 : nsis_command(installer, record.install_mode, record.relaunch, record.args);
    ProgramStart start{{command.program}, command.parameters};
    // The arguments are split from the finished text rather than built separately, so both
    // describe the same command. They follow the program: /i "C:\a b.msi" adds /i and C:\a b.msi,
    // without quotes.
    for (std::string& arg : split_windows_command_line(command.parameters))
        start.argv.push_back(std::move(arg));
    return start;
}

}  // namespace duvarel
