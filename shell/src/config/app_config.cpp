#include "config/app_config.h"

#include <cstdio>
#include <cstdlib>

#include "config/embedded_config.h"
#include "lib/core/strict_json.h"

namespace duvarel {
namespace {

using nlohmann::json;

// Reads typed fields out of one JSON object, producing the first error met.
class Fields {
public:
    // The document and object are held by reference, so both must outlive the reader; the path is
    // the object's place in the document, empty for the root.
    Fields(const JsonDocument& doc, const json& object, std::string path)
        : doc_(doc), object_(object), path_(std::move(path)) {}

    bool text(const char* key, std::string& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_string()) return type_error(key, *v, "a string");
        out = v->get<std::string>();
        return true;
    }
    bool number(const char* key, double& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_number()) return type_error(key, *v, "f64");
        out = v->get<double>();
        return true;
    }
    bool flag(const char* key, bool& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) return type_error(key, *v, "a boolean");
        out = v->get<bool>();
        return true;
    }
    // A bad item leaves the items before it in `out`, so the result counts only when no error is
    // set. If the third host is a number, the error is placed at "/allowedHosts/2".
    bool texts(const char* key, std::vector<std::string>& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_array()) return type_error(key, *v, "a sequence");
        out.clear();
        for (std::size_t i = 0; i < v->size(); ++i) {
            const json& item = (*v)[i];
            if (!item.is_string()) {
                return fail("invalid type: " + describe_json_value(item) + ", expected a string",
                            path_ + "/" + key + "/" + std::to_string(i));
            }
            out.push_back(item.get<std::string>());
        }
        return true;
    }
    // A nested record: the value must be an object; returns it for its own Fields.
    const json* record(const char* key, const char* record_name) {
        // A null result covers both a missing and a mistyped record; either way the error is
        // already set.
        const json* v = find(key);
        if (!v) return nullptr;
        if (!v->is_object()) {
            type_error(key, *v, std::string("struct ") + record_name);
            return nullptr;
        }
        return v;
    }

    // A record that may be left out of the file.
    const json* optional_record(const char* key, const char* record_name) {
        if (!error.empty() || !object_.contains(key)) return nullptr;
        return record(key, record_name);
    }
    bool optional_flag(const char* key, bool& out) {
        if (!error.empty() || !object_.contains(key)) return false;
        return flag(key, out);
    }

    std::string error;

    std::string child(const char* key) const { return path_ + "/" + key; }

private:
    const json* find(const char* key) {
        // Once an error is set every later lookup fails silently, which keeps the first message
        // from being overwritten.
        if (!error.empty()) return nullptr;
        auto it = object_.find(key);
        if (it == object_.end()) {
            // An absent field has no position of its own, so the lookup uses the end of the
            // enclosing object: "end:/window" for one missing from the window record.
            fail(std::string("missing field `") + key + "`", "end:" + path_);
            return nullptr;
        }
        return &*it;
    }
    bool type_error(const char* key, const json& v, const std::string& expected) {
        return fail("invalid type: " + describe_json_value(v) + ", expected " + expected, child(key));
    }
    bool fail(std::string what, const std::string& at) {
        auto pos = doc_.positions.find(at);
        error = std::move(what);
        // A place without a known position still yields the message, just without line and column.
        if (pos != doc_.positions.end()) error += describe_position(doc_.text, pos->second);
        return false;
    }

    const JsonDocument& doc_;
    const json& object_;
    std::string path_;
};

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
    auto doc = parse_json(text, {.positions = true});
    if (!doc) return Error{doc.error()};
    if (!doc->duplicates.empty()) {
        const JsonDuplicate& repeated = doc->duplicates.front();
        std::string where;
        if (auto pos = doc->positions.find(doc->path_of(repeated)); pos != doc->positions.end()) {
            where = describe_position(text, pos->second);
        }
        return Error{"duplicate field `" + repeated.key + "`" + where};
    }
    if (!doc->value.is_object()) {
        return Error{"invalid type: " + describe_json_value(doc->value) + ", expected struct AppConfig" +
                     describe_position(text, doc->positions[""])};
    }

    AppConfig config;
    Fields top(*doc, doc->value, "");
    top.text("productName", config.productName);
    top.text("gameUrl", config.gameUrl);
    top.text("gamePath", config.gamePath);
    top.texts("allowedHosts", config.allowedHosts);
    if (const json* w = top.record("window", "WindowConfig")) {
        Fields f(*doc, *w, top.child("window"));
        WindowConfig& c = config.window;
        f.number("width", c.width) && f.number("height", c.height) && f.number("minWidth", c.minWidth) &&
            f.number("minHeight", c.minHeight) && f.flag("startMaximized", c.startMaximized) &&
            f.flag("startFullscreen", c.startFullscreen) && f.text("background", c.background);
        if (!f.error.empty()) return Error{f.error};
    }
    if (const json* u = top.record("updater", "UpdaterConfig")) {
        Fields f(*doc, *u, top.child("updater"));
        f.flag("enabled", config.updater.enabled);
        if (!f.error.empty()) return Error{f.error};
    }
    if (const json* p = top.optional_record("webPlatform", "WebPlatformConfig")) {
        Fields f(*doc, *p, top.child("webPlatform"));
        f.optional_flag("threads", config.webPlatform.threads);
        if (!f.error.empty()) return Error{f.error};
    }
    if (!top.error.empty()) return Error{top.error};
    return config;
}

AppConfig load_app_config() {
    auto parsed = parse_app_config(embedded_config_text());
    if (!parsed) {
        std::fprintf(stderr, "config/duvarel.json invalido: %s\n", parsed.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);  // a startup failure: no clean-up, no core dump
    }
    return std::move(*parsed);
}

}  // namespace duvarel
