#pragma once
// What every command of duvarel-release shares (defined in release.cpp).
#include <filesystem>
#include <optional>
#include <string>

namespace duvarel {

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The commands' usage on standard error; the exit status 2.
int usage();
// The result line of a failed command; the exit status 1.
int fail(const std::string& text);

}  // namespace duvarel
