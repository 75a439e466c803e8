#pragma once
// What the tests ask of the system, with each platform's calls in a file of its own
// (test_support_posix.cpp, test_support_windows.cpp).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace duvarel::tests {

// A new, empty folder under the temporary folder whose name starts with `name`.
std::filesystem::path fresh_test_folder(std::string_view name);

// Sets (or, with nothing, removes) a variable of the process's environment.
void set_environment(const char* name, const std::optional<std::string>& value);

// Runs `body` as a user whom a folder's missing write permission keeps out: this process when it is
// not root, else a child process that has become the user nobody (its failures are the test's).
// False, with nothing run, on Windows, where the permission bits do not cover folders.
bool as_unprivileged_user(const std::function<void()>& body);

// The system's error text for making something in a folder that does not exist.
std::string missing_parent_error();

}  // namespace duvarel::tests
