#pragma once
// What the tests ask of the system, with each platform's calls in a file of its own
// (test_support_posix.cpp, test_support_windows.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace duvarel::tests {

// A new, empty folder under the temporary folder whose name starts with `name`.
std::filesystem::path fresh_test_folder(std::string_view name);

// Sets (or, with nothing, removes) a variable of the process's environment.
void set_environment(const char* name, const std::optional<std::string>& value);

// Whether taking the write permission from a folder keeps this process from writing in it
// (not for root, and not on Windows, where the permission bits do not cover folders).
bool folder_permissions_bind();

// The system's error text for making something in a folder that does not exist.
std::string missing_parent_error();

}  // namespace duvarel::tests
