#pragma once
// The installer's command line, as the Windows installers expect it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

struct InstallerCommand {
    std::string program;
    std::string parameters;  // one text, joined with single spaces
};

// Quoting for an argument handed to the NSIS installer.
std::string nsis_escape(std::string_view argument);
// Quoting for an argument inside the MSI property LAUNCHAPPARGS.
std::string msi_escape(std::string_view raw);

// `args` are the client's own arguments, the program first; `install_mode` is "passive",
// "basicUi" or "quiet".
InstallerCommand nsis_command(const std::string& installer, std::string_view install_mode, bool relaunch,
                              const std::vector<std::string>& args);
InstallerCommand msi_command(const std::string& package, std::string_view install_mode, bool relaunch,
                             const std::vector<std::string>& args,
                             const std::optional<std::string>& system_root);

// Splits a parameter text into arguments as a Windows program's runtime does.
std::vector<std::string> split_windows_command_line(std::string_view text);

// The text of a refused launch, by the shell's result code; `system_text` gives the operating
// system's text for an error number.
std::string shell_execute_error_text(long code, const std::function<std::string(int)>& system_text);

}  // namespace duvarel
