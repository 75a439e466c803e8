#include "lib/updater/manifest_trust.h"

#include <algorithm>
#include <cstdio>
#include <set>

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

// A key as the configuration or the state file holds it (Base64 of its file), and parsed.
struct Key {
    std::string text;
    MinisignPublicKey parsed;
};

// The keys a check may accept: the one in force and the successor that takes over from it. Either
// is missing once retired; the successor also while none is known.
struct KeyPair {
    std::optional<Key> current;
    std::optional<Key> successor;
};

// The ids of the keys no longer accepted, as the state file keeps them.
using RetiredIds = std::set<std::string>;

RetiredIds retired_ids(const UpdateState& state) {
    return {state.retired.begin(), state.retired.end()};
}

bool is_retired(const RetiredIds& retired, const std::array<std::uint8_t, 8>& key_id) {
    return retired.contains(key_id_text(key_id));
}

// `successor_text` is the configured successor, else the one learnt (empty: none known).
KeyPair key_pair(const MinisignPublicKey& current, const std::string& current_text,
                 const std::string& successor_text, const RetiredIds& retired) {
    KeyPair pair;
    if (!is_retired(retired, current.key_id)) pair.current = Key{current_text, current};
    auto successor = parse_minisign_public_key(successor_text);
    if (successor && successor->key_id != current.key_id && !is_retired(retired, successor->key_id))
        pair.successor = Key{successor_text, *successor};
    return pair;
}

const std::string& successor_text(const UpdaterSettings& settings, const UpdateState& state) {
    return settings.successor_pubkey.empty() ? state.successor : settings.successor_pubkey;
}

std::vector<std::string> key_texts(const KeyPair& pair) {
    std::vector<std::string> texts;
    for (const std::optional<Key>& key : {pair.current, pair.successor})
        if (key) texts.push_back(key->text);
    return texts;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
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
        if (!verify_signatures(bytes_of(*file), {current}, {sig})) return std::nullopt;
        return std::string(*successor);
    }
    return std::nullopt;
}

// The successor, learnt from the rotation statement: asked for only while no successor is known,
// the key in force is not retired, and a signature names a key that is neither in force nor
// retired (the successor may have signed).
std::optional<std::string> learn_successor(const ManifestTrustInput& input,
                                           const std::vector<MinisignSignature>& signatures,
                                           const MinisignPublicKey& current, const UpdaterSettings& settings,
                                           const UpdateState& state, const RetiredIds& retired) {
    if (!successor_text(settings, state).empty() || is_retired(retired, current.key_id) ||
        !input.rotation_statement)
        return std::nullopt;
    const bool another_key =
        std::any_of(signatures.begin(), signatures.end(), [&](const MinisignSignature& sig) {
            return sig.key_id != current.key_id && !is_retired(retired, sig.key_id);
        });
    if (!another_key) return std::nullopt;
    auto statement = input.rotation_statement();
    if (!statement) return std::nullopt;
    return successor_from_statement(*statement, current);
}

// A manifest verified by the pair: the expiry its signature names, and whether the successor is
// among the keys that signed it.
struct VerifiedManifest {
    Timestamp expires;
    bool by_successor = false;
};

Result<VerifiedManifest> verify_manifest(const ManifestTrustInput& input,
                                         const std::vector<MinisignSignature>& signatures,
                                         const KeyPair& pair, const UpdateState& state, std::int64_t now) {
    std::vector<MinisignPublicKey> ring;
    for (const std::optional<Key>& key : {pair.current, pair.successor})
        if (key) ring.push_back(key->parsed);
    auto by = verify_signatures(bytes_of(input.manifest), ring, signatures);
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
    const std::size_t successor_at = pair.current ? 1 : 0;  // its place in the ring
    const bool by_successor =
        pair.successor && std::find(by->keys.begin(), by->keys.end(), successor_at) != by->keys.end();
    return VerifiedManifest{*expires, by_successor};
}

// The successor has signed: the key before it is retired for good.
void retire_current(UpdateState& next, KeyPair& pair) {
    if (!pair.current) return;
    next.retired.push_back(key_id_text(pair.current->parsed.key_id));
    pair.current.reset();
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
    auto current = parse_minisign_public_key(settings.pubkey);
    if (!current) return {};  // none: the package check names the configured key's fault
    return key_texts(
        key_pair(*current, settings.pubkey, successor_text(settings, state), retired_ids(state)));
}

Result<ManifestTrust> check_manifest_trust(const ManifestTrustInput& input, const UpdaterSettings& settings,
                                           const UpdateState& state, std::int64_t now) {
    if (!input.signature) {
        if (settings.require_manifest_signature) return refused("it has no signature");
        return ManifestTrust{std::nullopt, trusted_keys(settings, state)};  // as before signatures
    }
    auto signatures = parse_minisign_signatures(*input.signature);
    if (!signatures) return refused(signatures.error());
    auto current = parse_minisign_public_key(settings.pubkey);
    if (!current) return refused(current.error());
    const RetiredIds retired = retired_ids(state);

    UpdateState next = state;
    if (auto learnt = learn_successor(input, *signatures, *current, settings, state, retired))
        next.successor = std::move(*learnt);
    KeyPair pair = key_pair(*current, settings.pubkey, successor_text(settings, next), retired);

    auto verified = verify_manifest(input, *signatures, pair, state, now);
    if (!verified) return verified.failure();
    next.highest_version = input.version;
    next.expires = verified->expires;
    next.last_accepted = now;
    if (verified->by_successor) retire_current(next, pair);
    return ManifestTrust{std::move(next), key_texts(pair)};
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
