#pragma once
// minisign signatures (Ed25519, optionally over a BLAKE2b-512 digest) and the version they bind.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Checks `data` against the signature and the signed version against `announced_version`. With
// `blake2b`, the data's BLAKE2b-512 digest taken before, a prehashed signature does not read `data`.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                       std::string_view signature_base64, std::string_view announced_version,
                       const std::array<std::uint8_t, 64>* blake2b = nullptr);

}  // namespace duvarel
