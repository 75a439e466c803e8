#pragma once
// The client's few options: it prints its version or its help and ends; anything else that looks
// like an option is refused. Words that are not options are left alone (a launcher may pass some).
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

enum class CommandAction { run, print_version, print_help, unknown_option };

struct CommandLine {
    CommandAction action = CommandAction::run;
    std::string option;  // the unknown option, as given
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// What `--version` prints: "<product> <version>".
std::string version_text(std::string_view product, std::string_view version);
// What `--help` prints: the options and the environment switches the player may set.
std::string help_text(std::string_view program);
// The one line on standard error for an unknown option (exit status 2).
std::string unknown_option_text(std::string_view program, std::string_view option);

inline constexpr int kUsageExitStatus = 2;

}  // namespace duvarel
