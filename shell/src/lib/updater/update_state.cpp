#include "lib/updater/update_state.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lib/core/system.h"
#include "lib/core/utf8.h"

namespace duvarel {
namespace {

// One of the two files: its state, and why it could not be read whole (nothing when it could,
// or when there is none).
UpdateStateRead read_one(const std::string& path, std::size_t most) {
    UpdateStateRead out;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::symlink_status(utf8_path(path), ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return out;
    std::optional<std::string> text = read_small_file(path, most);
    if (!text) {
        std::filesystem::file_status target = std::filesystem::status(utf8_path(path), ec);
        out.problem = target.type() != std::filesystem::file_type::regular ? "it is no regular file"
                      : std::filesystem::file_size(utf8_path(path), ec) > most
                          ? "it is larger than " + std::to_string(most) + " bytes"
                          : "it cannot be read";
        return out;
    }
    bool whole = true;
    out.state = parse_update_state(*text, &whole);
    if (!whole) out.problem = text->empty() ? "it is empty" : "a part of it is no valid state";
    return out;
}

}  // namespace

UpdateState joined_update_state(const UpdateState& file, const UpdateState& copy) {
    UpdateState out = file;
    if (copy.highest_version && (!out.highest_version || *out.highest_version < *copy.highest_version))
        out.highest_version = copy.highest_version;
    if (copy.expires && (!out.expires || out.expires->unix_seconds < copy.expires->unix_seconds))
        out.expires = copy.expires;
    if (copy.last_accepted && (!out.last_accepted || *out.last_accepted < *copy.last_accepted))
        out.last_accepted = copy.last_accepted;
    if (out.successor.empty()) out.successor = copy.successor;
    for (const std::string& id : copy.retired) {
        if (std::find(out.retired.begin(), out.retired.end(), id) == out.retired.end())
            out.retired.push_back(id);
    }
    return out;
}

UpdateStateRead read_update_state(const std::string& path, std::size_t most) {
    UpdateStateRead file = read_one(path, most);
    UpdateStateRead copy = read_one(path + kUpdateStateCopySuffix, most);
    UpdateStateRead out{joined_update_state(file.state, copy.state), std::nullopt};
    if (file.problem) {
        out.problem = "duvarel: the update state " + path + " could not be read (" + *file.problem + ")";
    } else if (copy.problem) {
        out.problem = "duvarel: the update state's copy " + path + kUpdateStateCopySuffix +
                      " could not be read (" + *copy.problem + ")";
    }
    if (out.problem) *out.problem += "; what could be kept of it and its copy is used";
    return out;
}

Status write_update_state(const std::string& path, const UpdateState& state) {
    const std::string text = update_state_text(state);
    Status file = replace_file(path, text);
    Status copy = replace_file(path + kUpdateStateCopySuffix, text);
    if (!file && !copy) return file;
    return ok_status();
}

}  // namespace duvarel
