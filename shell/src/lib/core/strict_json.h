#pragma once
// JSON reading for files and answers that come from outside the program: keeps the position of
// every value for error texts, notes keys given twice and bounds the nesting depth.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace duvarel {

// Where a repeated key sits: the object it was repeated in and the key. Objects and arrays are
// numbered in document order; each knows its parent and its own key (or index), so a path is
// spelled out only when it is asked for and reading stays linear in the size of the text.
struct JsonContainer {
    std::size_t parent;  // kNoJsonParent for the top-level value
    std::string key;
};
inline constexpr std::size_t kNoJsonParent = static_cast<std::size_t>(-1);

struct JsonDuplicate {
    std::size_t object;  // index into `containers`
    std::string key;
};

struct JsonDocument {
    nlohmann::json value;
    std::vector<JsonContainer> containers;
    std::vector<JsonDuplicate> duplicates;  // in document order
    // With positions on: the byte offset just past each value, by pointer-like path
    // ("/window/width"; objects and arrays: just past the opening bracket); "end:" + path holds the
    // offset past an object's closing brace. Meant for the program's own small files.
    std::map<std::string, std::size_t> positions;
    std::string_view text;

    // "/platforms/linux-x86_64/url"
    std::string path_of(const JsonDuplicate& duplicate) const;
    // The keys of objects, from the top-level value down to `container` (empty for the top).
    std::vector<std::string_view> keys_to(std::size_t container) const;
};

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonOptions {
    std::size_t max_depth = kMaxJsonDepth;
    bool positions = false;
};

// Parses exactly one JSON value followed only by white space.
Result<JsonDocument> parse_json(std::string_view text, JsonOptions options = {});

// " at line L column C" for a byte offset of the text.
std::string describe_position(std::string_view text, std::size_t offset);

// "string \"x\"", "integer `5`", "boolean `true`", "map", "sequence", "null", "floating point `1.5`".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace duvarel
