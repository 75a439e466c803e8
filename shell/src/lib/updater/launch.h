#pragma once
// Starting a program by its absolute path, with an argument vector: nothing is looked up in PATH
// or the working folder, and no argument is split or quoted on the way.
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

struct ProgramStart {
    std::vector<std::string> argv;  // the program's absolute path first, then its arguments
    // Windows: the parameter text as the program's own rules quote it (the installers', see
    // windows_installer.h), handed over as it is in place of argv's arguments. Ignored on POSIX.
    std::optional<std::string> windows_parameters = std::nullopt;
};

// Starts the program in a session of its own and does not wait for it (on Windows through the
// shell, which asks for elevation where the program needs it). A refused start fails with the
// system's text for the error, followed by " (os error {n})".
Status start_program(const ProgramStart& program);

// Runs the program with exactly `env` and waits for it: its exit status, 128 + the signal's number
// when a signal ended it.
Result<int> run_program(const ProgramStart& program, const std::vector<std::string>& env);

}  // namespace duvarel
