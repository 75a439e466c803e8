#include "lib/updater/manifest_trust.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "lib/core/strict_json.h"
#include "lib/updater/base64.h"
#include "lib/updater/minisign.h"

namespace duvarel {
namespace {

using nlohmann::json;

Error refused(std::string text) {
    return Error{"the manifest is not trusted: " + std::move(text), ErrorKind::ManifestTrust};
}

bool retired(const UpdateState& state, const MinisignPublicKey& key) {
    return std::find(state.retired.begin(), state.retired.end(), key_id_text(key.key_id)) !=
           state.retired.end();
}

// The rotation statement: a minisign signature, by the key in force, of the successor's public-key
// file, whose trusted comment holds that file as "successor:<Base64>". The successor's Base64
// text, or nothing when the statement is missing, malformed or not signed by `current`.
std::optional<std::string> successor_from_statement(std::string_view statement,
                                                    const MinisignPublicKey& current) {
    auto signatures = parse_minisign_signatures(statement);
    if (!signatures) return std::nullopt;
    for (const MinisignSignature& sig : *signatures) {
        auto successor = trusted_comment_field(sig.trusted_comment, "successor");
        if (sig.key_id != current.key_id || !successor) continue;
        auto file = base64_decode(*successor);
        auto key = parse_minisign_public_key(*successor);
        if (!file || !key || key->key_id == current.key_id) return std::nullopt;  // no successor of itself
        std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
        if (!verify_signatures(data, {current}, {sig})) return std::nullopt;
        return std::string(*successor);
    }
    return std::nullopt;
}

}  // namespace

UpdateState parse_update_state(std::string_view text, bool* whole) {
    // Each part on its own: a part that cannot be read is lost alone, and `whole` says so.
    bool all = true;
    UpdateState state;
    auto doc = parse_json(text);
    if (!doc || !doc->duplicates.empty() || !doc->value.is_object()) {
        if (whole) *whole = false;
        return state;
    }
    const json& v = doc->value;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end()) return std::nullopt;
        if (!it->is_string()) all = false;
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto version = text_of("highestVersion")) {
        auto parsed = parse_semver(*version);
        if (parsed) state.highest_version = *parsed;
        all = all && static_cast<bool>(parsed);
    }
    if (auto expires = text_of("expires")) {
        auto parsed = parse_rfc3339(*expires);
        if (parsed) state.expires = *parsed;
        all = all && static_cast<bool>(parsed);
    }
    if (auto accepted = text_of("lastAccepted")) {
        auto parsed = parse_rfc3339(*accepted);
        if (parsed) state.last_accepted = parsed->unix_seconds;
        all = all && static_cast<bool>(parsed);
    }
    if (auto successor = text_of("successorKey")) {
        bool key = static_cast<bool>(parse_minisign_public_key(*successor));
        if (key) state.successor = *successor;
        all = all && key;
    }
    if (auto it = v.find("retiredKeys"); it != v.end()) {
        all = all && it->is_array();
        for (const json& id : it->is_array() ? *it : json::array()) {
            if (id.is_string()) state.retired.push_back(id.get<std::string>());
            all = all && id.is_string();
        }
    }
    if (whole) *whole = all;
    return state;
}

std::string update_state_text(const UpdateState& state) {
    json v = json::object();
    if (state.highest_version) v["highestVersion"] = state.highest_version->to_string();
    if (state.expires) v["expires"] = state.expires->text;
    if (state.last_accepted) v["lastAccepted"] = format_rfc3339_utc(*state.last_accepted);
    if (!state.successor.empty()) v["successorKey"] = state.successor;
    if (!state.retired.empty()) v["retiredKeys"] = state.retired;
    return v.dump(2) + "\n";
}

std::string beside_manifest(const std::string& url, std::string_view suffix) {
    std::size_t end = url.find_first_of("?#");
    if (end == std::string::npos) end = url.size();
    return url.substr(0, end) + std::string(suffix) + url.substr(end);
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string out;
    char digits[3];
    for (std::size_t i = key_id.size(); i-- > 0;) {  // a little-endian number
        std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
        out += digits;
    }
    return out;
}

std::vector<std::string> trusted_keys(const UpdaterSettings& settings, const UpdateState& state) {
    std::vector<std::string> keys;
    std::vector<std::array<std::uint8_t, 8>> ids;
    const std::string& successor =
        settings.successor_pubkey.empty() ? state.successor : settings.successor_pubkey;
    for (const std::string* text : {&settings.pubkey, &successor}) {
        auto key = parse_minisign_public_key(*text);
        if (!key) {
            if (!text->empty() && text == &settings.pubkey) keys.push_back(*text);  // its error, in the check
            continue;
        }
        if (retired(state, *key) || std::find(ids.begin(), ids.end(), key->key_id) != ids.end()) continue;
        ids.push_back(key->key_id);
        keys.push_back(*text);
    }
    return keys;
}

Result<ManifestTrust> check_manifest_trust(const ManifestTrustInput& input, const UpdaterSettings& settings,
                                           const UpdateState& state, std::int64_t now) {
    if (!input.signature) {
        if (settings.require_manifest_signature) return refused("it has no signature");
        return ManifestTrust{std::nullopt, trusted_keys(settings, state)};  // as before signatures
    }
    auto signatures = parse_minisign_signatures(*input.signature);
    if (!signatures) return refused(signatures.error());

    UpdateState next = state;
    auto current = parse_minisign_public_key(settings.pubkey);
    if (!current) return refused(current.error());
    // A signature by a key not known yet, and no successor known: the rotation statement may name it.
    std::vector<std::string> keys = trusted_keys(settings, state);
    const bool successor_known = !settings.successor_pubkey.empty() || !state.successor.empty();
    std::vector<MinisignPublicKey> ring;
    for (const std::string& text : keys) {
        auto key = parse_minisign_public_key(text);
        if (!key) return refused(key.error());
        ring.push_back(*key);
    }
    auto known = [&](const MinisignSignature& sig) {
        return std::any_of(ring.begin(), ring.end(),
                           [&](const MinisignPublicKey& k) { return k.key_id == sig.key_id; }) ||
               std::find(state.retired.begin(), state.retired.end(), key_id_text(sig.key_id)) !=
                   state.retired.end();
    };
    if (!successor_known && !retired(state, *current) && input.rotation_statement &&
        std::any_of(signatures->begin(), signatures->end(), [&](const auto& sig) { return !known(sig); })) {
        if (auto statement = input.rotation_statement()) {
            if (auto successor = successor_from_statement(*statement, *current)) {
                next.successor = *successor;
                keys = trusted_keys(settings, next);
                ring.clear();
                for (const std::string& text : keys) ring.push_back(*parse_minisign_public_key(text));
            }
        }
    }

    std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(input.manifest.data()),
                                       input.manifest.size());
    auto by = verify_signatures(data, ring, *signatures);
    if (!by) return refused(by.error());

    auto expires_text = trusted_comment_field(by->trusted_comment, "expires");
    if (!expires_text) return refused("its signature names no expiry");
    auto expires = parse_rfc3339(*expires_text);
    if (!expires) return refused("invalid expiry: " + expires.error());
    auto signed_version_text = trusted_comment_field(by->trusted_comment, "version");
    if (!signed_version_text) return refused("its signature names no version");
    auto signed_version = parse_semver(strip_v_prefix(*signed_version_text));
    if (!signed_version || !(*signed_version == input.version)) {
        return refused("it was signed for version " + std::string(*signed_version_text) + ", not " +
                       input.version.to_string());
    }
    if (expires->unix_seconds <= now) return refused("it expired at " + expires->text);
    if (state.highest_version) {
        if (input.version < *state.highest_version) {
            return refused("it announces " + input.version.to_string() + ", older than " +
                           state.highest_version->to_string() + " accepted before");
        }
        if (input.version == *state.highest_version && state.expires &&
            expires->unix_seconds < state.expires->unix_seconds) {
            return refused("it was signed before the manifest accepted before (it expires at " +
                           expires->text + ", that one at " + state.expires->text + ")");
        }
    }

    next.highest_version = input.version;
    next.expires = *expires;
    next.last_accepted = now;
    // The successor has signed: the key before it is retired for good.
    if (keys.size() == 2 && std::find(by->keys.begin(), by->keys.end(), 1u) != by->keys.end()) {
        const std::string id = key_id_text(ring[0].key_id);
        if (std::find(next.retired.begin(), next.retired.end(), id) == next.retired.end())
            next.retired.push_back(id);
        keys.erase(keys.begin());
    }
    return ManifestTrust{std::move(next), std::move(keys)};
}

std::optional<std::string> stale_manifest_line(const UpdateState& state, std::int64_t now,
                                               const UpdaterLimits& limits) {
    if (!state.last_accepted) return std::nullopt;
    const std::int64_t days = (now - *state.last_accepted) / 86400;
    if (days < limits.stale_manifest_days) return std::nullopt;
    return "duvarel: no valid signed update manifest for " + std::to_string(days) +
           " days (the last one on " + format_rfc3339_utc(*state.last_accepted) +
           "); the update server may be withholding updates";
}

}  // namespace duvarel
