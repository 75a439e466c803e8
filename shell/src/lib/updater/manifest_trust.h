#pragma once
// Trust in an update manifest beyond the HTTPS that brought it. Beside the manifest the server
// may keep its detached minisign signature ("latest.json.minisig"), whose trusted comment names
// the manifest's expiry and version; the client remembers the highest signed version and expiry it
// accepted, so an old or expired manifest cannot be passed off again. Keys: the one in force, its
// successor (configured, or learnt once from a rotation statement, "latest.json.rotation", signed
// by the key in force), and once the successor has signed, the old key is retired for good.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/limits.h"
#include "lib/updater/rfc3339.h"
#include "lib/updater/semver.h"
#include "lib/updater/settings.h"

namespace duvarel {

// What the client keeps between runs: the update state file, kUpdateStateFile in the client's
// configuration folder (pretty-printed JSON), replaced whole only after a check whose every rule
// passed.
struct UpdateState {
    std::optional<SemVer> highest_version;      // of the signed manifests accepted
    std::optional<Timestamp> expires;           // the expiry signed with that version's manifest
    std::optional<std::int64_t> last_accepted;  // when a signed manifest was last accepted (Unix time)
    std::string successor;                      // learnt from a rotation statement (Base64 key file)
    std::vector<std::string> retired;           // key ids (as key_id_text prints them) no longer accepted
};
inline constexpr const char* kUpdateStateFile = ".update-state.json";

// Each part of the state on its own: a part that cannot be read is left out (and `whole`, when
// given, is false); a file that is no JSON object at all reads as the empty state. Reading the
// file with its copy: update_state.h.
UpdateState parse_update_state(std::string_view text, bool* whole = nullptr);
std::string update_state_text(const UpdateState& state);

// The files beside a manifest's address (before its query, if any).
inline constexpr std::string_view kManifestSignatureSuffix = ".minisig";
inline constexpr std::string_view kRotationStatementSuffix = ".rotation";
std::string beside_manifest(const std::string& url, std::string_view suffix);

// A minisign key id as minisign prints it, in all 16 digits ("1613A0DA97282F8D"; minisign leaves
// out leading zeros). State files keep retired keys so: the form must never change.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// The keys a package or manifest may be signed by: the configured key, then its successor (the
// configured one, else the one learnt), neither of them once retired. None when the configured
// key does not parse: the package check, given the configured key alone, then names its fault.
std::vector<std::string> trusted_keys(const UpdaterSettings& settings, const UpdateState& state);

struct ManifestTrustInput {
    std::string_view manifest;             // the manifest's bytes, as received
    const SemVer& version;                 // the version it announces
    std::optional<std::string> signature;  // the detached signature's text, when the server has one
    // The rotation statement's text, asked for only when a signature names a key the client does
    // not know yet and no successor is known; nothing when there is none.
    std::function<std::optional<std::string>()> rotation_statement;
};

// What a manifest that passes leads to: the state to write once the rest of the check has passed
// (nothing for an unsigned manifest where none is required), and the keys its package may be
// signed by. A manifest to ignore fails (kind ManifestTrust): no signature where one is required,
// a bad or tampered one, one by an unknown or retired key, no expiry or version in its trusted
// comment or another version than the manifest's, expired at `now`, or older than the state's.
struct ManifestTrust {
    std::optional<UpdateState> state;
    std::vector<std::string> keys;
};
Result<ManifestTrust> check_manifest_trust(const ManifestTrustInput& input, const UpdaterSettings& settings,
                                           const UpdateState& state, std::int64_t now);

// The line for standard error when no signed manifest has been accepted for `limits`' days.
std::optional<std::string> stale_manifest_line(const UpdateState& state, std::int64_t now,
                                               const UpdaterLimits& limits);

}  // namespace duvarel
