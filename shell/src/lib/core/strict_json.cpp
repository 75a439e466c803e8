/*
 * Parses JSON into a document that also records what a plain parse loses: repeated keys, the
 * container tree and, on request, byte positions. The library's lexer reads through
 * CountingIterator, which keeps a shared count of the bytes taken, while its parser calls Builder,
 * which puts each value in place and reads that count. The remaining functions turn offsets,
 * values and container indexes into text for messages.
 */
#include "lib/core/strict_json.h"

#include <iterator>

namespace duvarel {
namespace {

using nlohmann::json;

// Input iterator over the text that tells how many bytes the lexer has taken so far.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The count lives outside the iterator, because the parser works on copies and all of them
    // must report to the same place.
    CountingIterator(const char* p, const char* begin, std::size_t* taken)
        : p_(p), begin_(begin), taken_(taken) {}
    // Reading the byte at offset 4 sets the count to 5, so the count includes the byte just read.
    reference operator*() const {
        *taken_ = static_cast<std::size_t>(p_ - begin_) + 1;
        return *p_;
    }
    CountingIterator& operator++() {
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++p_;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char* begin_;
    std::size_t* taken_;
};

// Each callback returns true to go on; false stops the parse, with the reason left in error_.
class Builder : public nlohmann::json_sax<json> {
public:
    Builder(JsonDocument& doc, const std::size_t& taken, JsonOptions options)
        : doc_(doc), taken_(taken), options_(options) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(true); }
    bool end_array() override { return close(false); }

    bool key(string_t& k) override {
        Frame& top = stack_.back();
        // Checked before the value arrives, while the object holds only earlier keys. A repeat is
        // recorded but does not fail the parse.
        if (top.value->contains(k)) doc_.duplicates.push_back({top.container, k});
        pending_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..." -> drop the tag.
        auto close_bracket = what.find("] ");
        error_ = close_bracket == std::string::npos ? what : what.substr(close_bracket + 2);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        // Points into the document's own tree. It stays valid because values are added only to the
        // innermost open container: a parent array cannot grow, and so move its elements, until
        // this frame is popped.
        json* value;
        std::size_t container;
        std::string path;  // only with positions on
    };

    // The key (or array index) under which the next value goes.
    std::string child_key() const {
        if (stack_.empty()) return "";
        const Frame& top = stack_.back();
        return top.value->is_object() ? pending_key_ : std::to_string(top.value->size());
    }

    // In {"a":[7,8]} the 8 gets the path "/a/1"; the root's path is empty.
    std::string child_path() const {
        if (!options_.positions || stack_.empty()) return "";
        return stack_.back().path + "/" + child_key();
    }

    json* insert(json v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        json& parent = *stack_.back().value;
        if (parent.is_object()) {
            json& slot = parent[pending_key_];
            slot = std::move(v);  // a repeated key keeps its last value
            return &slot;
        }
        parent.push_back(std::move(v));
        return &parent.back();
    }

    bool put(json v) {
        // The path must be made before the insert, since an array's next index is its present
        // size. The position is the count after the value: in {"a":12} "/a" gets 8, because the
        // lexer has to read the closing brace to know that the number ended.
        if (options_.positions) doc_.positions[child_path()] = taken_;
        insert(std::move(v));
        return true;
    }

    bool open(json v) {
        // Counts the containers already open: with a limit of 2, "[[" is accepted and a third
        // bracket is refused before anything is stored.
        if (stack_.size() >= options_.max_depth) {
            error_ = "recursion limit exceeded" + describe_position(doc_.text, taken_);
            return false;
        }
        std::string path = child_path();
        if (options_.positions) doc_.positions[path] = taken_;
        // Also before the insert, for the same index. The root has kNoJsonParent as its parent and
        // an empty key.
        doc_.containers.push_back({stack_.empty() ? kNoJsonParent : stack_.back().container, child_key()});
        json* slot = insert(std::move(v));
        stack_.push_back({slot, doc_.containers.size() - 1, std::move(path)});
        return true;
    }

    bool close(bool object) {
        // The "end:" prefix keeps an object's closing position apart from its opening one; arrays
        // record no end.
        if (object && options_.positions) doc_.positions["end:" + stack_.back().path] = taken_;
        stack_.pop_back();
        return true;
    }

    JsonDocument& doc_;
    const std::size_t& taken_;
    JsonOptions options_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

std::string describe_position(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Walks from the container up to the root, then reverses, so the keys read from the outside in.
// The root adds none. The views point into `containers` and last only as long as its entries do.
std::vector<std::string_view> JsonDocument::keys_to(std::size_t container) const {
    std::vector<std::string_view> keys;
    for (std::size_t c = container; c != kNoJsonParent && containers[c].parent != kNoJsonParent;
         c = containers[c].parent) {
        keys.push_back(containers[c].key);
    }
    return {keys.rbegin(), keys.rend()};
}

// For {"a":[{"b":1,"b":2}]} the repeated key gives "/a/0/b".
std::string JsonDocument::path_of(const JsonDuplicate& duplicate) const {
    std::string path;
    for (std::string_view key : keys_to(duplicate.object)) path += "/" + std::string(key);
    return path + "/" + duplicate.key;
}

Result<JsonDocument> parse_json(std::string_view text, JsonOptions options) {
    // The reader takes a NUL byte for the end of the text; JSON has no place for one.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        // One past the NUL, so that it is counted too: directly after "{}" it is reported at
        // column 3.
        return Error{"parse error" + describe_position(text, nul + 1) + ": unexpected NUL byte"};
    }
    JsonDocument doc;
    doc.text = text;
    std::size_t taken = 0;
    Builder builder(doc, taken, options);
    const char* begin = text.data();
    CountingIterator first(begin, begin, &taken);
    CountingIterator last(begin + text.size(), begin, &taken);
    // The last two arguments refuse anything but whitespace after the value, and comments. `taken`
    // must outlive the call, as the iterators and the builder all refer to it.
    bool ok = json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) return Error{builder.error().empty() ? "invalid JSON" : builder.error()};
    return doc;
}

}  // namespace duvarel
