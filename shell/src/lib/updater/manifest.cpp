#include "lib/updater/manifest.h"

#include <algorithm>

#include "lib/core/navigation.h"

namespace duvarel {
namespace {

using nlohmann::json;

std::string type_error(const json& v, const char* expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// An optional text field: absent, null, or a string.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return Error{type_error(*it, "a string")};
    return std::optional<std::string>(it->get<std::string>());
}

// Texts that reach dialogs, error texts and file names have a bound.
Status within_length(const json& v, const char* what, std::size_t most) {
    std::size_t size = v.get_ref<const std::string&>().size();
    if (size <= most) return ok_status();
    return Error{"invalid length " + std::to_string(size) + ", expected a " + what + " of at most " +
                 std::to_string(most) + " bytes"};
}

Result<std::string> url_value(const json& v, const UpdaterLimits& limits) {
    if (!v.is_string()) return Error{type_error(v, "a string")};
    if (auto bounded = within_length(v, "URL", limits.url_text); !bounded) return Error{bounded.error()};
    std::string text = v.get<std::string>();
    std::optional<ParsedUrl> url = parse_url(text);
    if (!url || url->host.empty()) {
        return Error{"invalid value: string " + v.dump() + ", expected a URL"};
    }
    return text;
}

// Fields of a platform entry that were given twice, by platform name.
struct RepeatedEntryFields {
    bool url = false;
    bool signature = false;
};

Result<PlatformEntry> read_entry(const json& v, const RepeatedEntryFields& repeated,
                                 const UpdaterLimits& limits) {
    if (!v.is_object()) return Error{type_error(v, "struct PlatformEntry")};
    if (repeated.url) return Error{"duplicate field `url`"};
    if (repeated.signature) return Error{"duplicate field `signature`"};
    PlatformEntry entry;
    auto url = v.find("url");
    if (url == v.end()) return Error{"missing field `url`"};
    auto checked = url_value(*url, limits);
    if (!checked) return Error{checked.error()};
    entry.url = *checked;
    auto sig = v.find("signature");
    if (sig == v.end()) return Error{"missing field `signature`"};
    if (!sig->is_string()) return Error{type_error(*sig, "a string")};
    if (auto bounded = within_length(*sig, "signature", limits.signature_text); !bounded)
        return Error{bounded.error()};
    entry.signature = sig->get<std::string>();
    return entry;
}

}  // namespace

Result<Manifest> read_manifest(const JsonDocument& doc, const UpdaterLimits& limits) {
    const json& root = doc.value;
    if (!root.is_object()) return Error{type_error(root, "struct RemoteRelease")};
    // One pass over the repeated keys: those of the top-level object that are read fail at once,
    // those of platform entries when their entry is read.
    std::map<std::string, RepeatedEntryFields, std::less<>> repeated_entries;
    for (const JsonDuplicate& d : doc.duplicates) {
        std::vector<std::string_view> keys = doc.keys_to(d.object);
        if (keys.empty()) {
            static const char* read[] = {"version",   "name", "notes",    "pub_date",
                                         "platforms", "url",  "signature"};
            if (std::find(std::begin(read), std::end(read), d.key) != std::end(read)) {
                return Error{"duplicate field `" + d.key + "`"};
            }
        } else if (keys.size() == 1 && keys[0] == "platforms") {
            // two entries for one platform: taking either would be a guess
            return Error{"duplicate platform `" + d.key + "`"};
        } else if (keys.size() == 2 && keys[0] == "platforms") {
            RepeatedEntryFields& fields = repeated_entries[std::string(keys[1])];
            fields.url = fields.url || d.key == "url";
            fields.signature = fields.signature || d.key == "signature";
        }
    }
    if (root.contains("version") && root.contains("name")) return Error{"duplicate field `version`"};

    Manifest m;
    auto version = root.find("version");
    if (version == root.end()) version = root.find("name");
    if (version == root.end() || version->is_null()) return Error{"missing field `version`"};
    if (!version->is_string()) return Error{type_error(*version, "a string")};
    if (auto bounded = within_length(*version, "version", limits.version_text); !bounded) {
        return Error{bounded.error()};
    }
    auto parsed = parse_semver(strip_v_prefix(version->get_ref<const std::string&>()));
    if (!parsed) return Error{parsed.error()};
    m.version = std::move(*parsed);

    auto notes = optional_text(root, "notes");
    if (!notes) return Error{notes.error()};
    m.notes = *notes;
    auto date_text = optional_text(root, "pub_date");
    if (!date_text) return Error{date_text.error()};

    if (auto p = root.find("platforms"); p != root.end() && !p->is_null()) {
        if (!p->is_object()) return Error{type_error(*p, "a map")};
        std::map<std::string, PlatformEntry> entries;
        for (auto it = p->begin(); it != p->end(); ++it) {
            auto found = repeated_entries.find(it.key());
            auto entry = read_entry(
                it.value(), found == repeated_entries.end() ? RepeatedEntryFields{} : found->second, limits);
            if (!entry) return Error{entry.error()};
            entries.emplace(it.key(), std::move(*entry));
        }
        m.platforms = std::move(entries);
    }
    if (auto u = root.find("url"); u != root.end() && !u->is_null()) {
        auto checked = url_value(*u, limits);
        if (!checked) return Error{checked.error()};
        m.url = *checked;
    }
    auto signature = optional_text(root, "signature");
    if (!signature) return Error{signature.error()};
    if (*signature) {
        if (auto bounded = within_length(root.at("signature"), "signature", limits.signature_text);
            !bounded) {
            return Error{bounded.error()};
        }
    }
    m.signature = *signature;

    if (*date_text) {
        auto date = parse_rfc3339(**date_text);
        if (!date) return Error{"invalid value for `pub_date`: " + date.error()};
        m.pub_date = std::move(*date);
    }
    if (!m.platforms) {
        if (!m.url) return Error{"the `url` field was not set on the updater response"};
        if (!m.signature) return Error{"the `signature` field was not set on the updater response"};
    }
    return m;
}

BuildFacts this_build_facts(const std::string& current_version) {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__i386__)
    const char* arch = "i686";
#else
    const char* arch = "unknown";
#endif
#ifdef DUVAREL_PACKAGE_KIND
    return {current_version, "linux", arch, std::string(DUVAREL_PACKAGE_KIND)};
#else
    return {current_version, "linux", arch, std::nullopt};
#endif
}

std::vector<std::string> platform_keys(const BuildFacts& facts) {
    static const char* kinds[] = {"deb", "rpm", "appimage", "msi", "nsis"};
    std::vector<std::string> keys;
    if (facts.bundle_type &&
        std::find(std::begin(kinds), std::end(kinds), *facts.bundle_type) != std::end(kinds)) {
        keys.push_back(facts.target + "-" + facts.arch + "-" + *facts.bundle_type);
    }
    keys.push_back(facts.target + "-" + facts.arch);
    return keys;
}

Result<PlatformEntry> choose_package(const Manifest& manifest, const BuildFacts& facts) {
    if (!manifest.platforms) return PlatformEntry{*manifest.url, *manifest.signature};
    std::vector<std::string> keys = platform_keys(facts);
    for (const std::string& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end()) return it->second;
    }
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + json(key).dump();
    return Error{"None of the fallback platforms `[" + list +
                 "]` were found in the response `platforms` object"};
}

}  // namespace duvarel
