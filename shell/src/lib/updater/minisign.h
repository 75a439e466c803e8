#pragma once
// minisign signatures (Ed25519, optionally over a BLAKE2b-512 digest) and the version they bind.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `base64_text` is the Base64 text of a whole minisign key or signature file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Every signature of a signature file's text (not Base64): blocks of four lines, one per key. A
// file signed by two keys is two minisign files one after the other; a reader of one signature
// sees the first. Only the first must be well formed (later blocks that are not are passed over).
Result<std::vector<MinisignSignature>> parse_minisign_signatures(std::string_view text);

// The keys, by their place in the list given, whose signatures in the file verified over `data`,
// and the trusted comment of the first of them. Signatures by keys not in the list are passed
// over; every one by a key in the list must verify, and one at least must be there.
struct SignedBy {
    std::vector<std::size_t> keys;
    std::string trusted_comment;
};
Result<SignedBy> verify_signatures(std::span<const std::uint8_t> data,
                                   const std::vector<MinisignPublicKey>& keys,
                                   const std::vector<MinisignSignature>& signatures,
                                   const std::array<std::uint8_t, 64>* blake2b = nullptr);

// The text after "name:" in the first tab-separated field of a trusted comment that begins so.
std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name);

// Checks `data` against the signature made by one of the keys (Base64 key files, any order), and
// the signed version against `announced_version`. With `blake2b`, the data's BLAKE2b-512 digest
// taken before, a prehashed signature does not read `data`.
Status verify_minisign(std::span<const std::uint8_t> data, const std::vector<std::string>& pubkeys_base64,
                       std::string_view signature_base64, std::string_view announced_version,
                       const std::array<std::uint8_t, 64>* blake2b = nullptr);
inline Status verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                              std::string_view signature_base64, std::string_view announced_version,
                              const std::array<std::uint8_t, 64>* blake2b = nullptr) {
    return verify_minisign(data, std::vector<std::string>{std::string(pubkey_base64)}, signature_base64,
                           announced_version, blake2b);
}

}  // namespace duvarel
