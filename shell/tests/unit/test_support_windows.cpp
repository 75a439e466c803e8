#include <windows.h>

#include <random>

#include "lib/core/windows_text.h"
#include "test_support.h"

namespace duvarel::tests {

std::filesystem::path fresh_test_folder(std::string_view name) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        auto folder =
            std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder) || attempt == 100) return folder;
    }
}

void set_environment(const char* name, const std::optional<std::string>& value) {
    std::wstring wide_name = *wide_text(name);
    std::optional<std::wstring> wide_value;
    if (value) wide_value = wide_text(*value);
    SetEnvironmentVariableW(wide_name.c_str(), wide_value ? wide_value->c_str() : nullptr);
}

bool as_unprivileged_user(const std::function<void()>&) {
    return false;
}

std::string missing_parent_error() {
    return windows_error_text(ERROR_PATH_NOT_FOUND);
}

}  // namespace duvarel::tests
