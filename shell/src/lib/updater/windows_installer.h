#pragma once
// Windows rules of the hand-over: the installer's parameter text as the NSIS and MSI installers
// expect it, the Windows command-line splitting, and the texts of ShellExecute's result codes. The
// Windows build starts installers with these; here they serve the release tool's `plan` and tests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

struct WindowsCommand {
    std::string program;
    std::string parameters;  // one text, joined with single spaces
};

// Quoting for an argument handed to the NSIS installer.
std::string nsis_escape(std::string_view argument);
// Quoting for an argument inside the MSI property LAUNCHAPPARGS.
std::string msi_escape(std::string_view argument);

// `args` are the client's own arguments, the program first; `install_mode` is "passive",
// "basicUi" or "quiet". `system_root` is the SYSTEMROOT of the Windows machine (msiexec's folder).
WindowsCommand nsis_command(const std::string& installer, std::string_view install_mode, bool relaunch,
                            const std::vector<std::string>& args);
WindowsCommand msi_command(const std::string& package, std::string_view install_mode, bool relaunch,
                           const std::vector<std::string>& args,
                           const std::optional<std::string>& system_root);

// Splits a parameter text into arguments as a Windows program's runtime does.
std::vector<std::string> split_windows_command_line(std::string_view text);

// The text of a refused launch, by the shell's result code; `system_text` gives the operating
// system's text for an error number.
std::string shell_execute_error_text(long code, const std::function<std::string(int)>& system_text);

}  // namespace duvarel
