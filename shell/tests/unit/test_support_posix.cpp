#include <stdlib.h>
#include <unistd.h>

#include "test_support.h"

namespace duvarel::tests {

std::filesystem::path fresh_test_folder(std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    return pattern;
}

void set_environment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

bool folder_permissions_bind() {
    return ::geteuid() != 0;
}

std::string missing_parent_error() {
    return "No such file or directory (os error 2)";
}

}  // namespace duvarel::tests
