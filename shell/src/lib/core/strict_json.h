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

struct JsonDocument {
    nlohmann::json value;
    // Pointer-like paths ("/window/width") of keys that appeared more than once in one object.
    std::vector<std::string> duplicate_keys;
    // Byte offset just past each value (for objects and arrays: just past the opening bracket);
    // "end:" + path holds the offset past an object's closing brace.
    std::map<std::string, std::size_t> positions;
    std::string_view text;
};

inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses exactly one JSON value followed only by white space.
Result<JsonDocument> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// " at line L column C" for a byte offset of the text.
std::string describe_position(std::string_view text, std::size_t offset);

// "string \"x\"", "integer `5`", "boolean `true`", "map", "sequence", "null", "floating point `1.5`".
std::string describe_json_value(const nlohmann::json& value);

// The last path component, for error texts naming a field.
std::string json_field_name(std::string_view path);

}  // namespace duvarel
