#include "lib/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/core/utf8.h"
#include "lib/updater/base64.h"
#include "lib/updater/semver.h"

namespace duvarel {
namespace {

const char* kInvalidEncoding = "Invalid encoding in minisign data";
const char* kUnsupported = "This signature algorithm is not supported by this implementation";

// The text of a minisign file given as Base64.
Result<std::string> decode_file(std::string_view base64_text, const char* what) {
    auto bytes = base64_decode(base64_text);
    if (!bytes) return bytes.failure();
    if (!is_valid_utf8(*bytes)) {
        return Error{std::string("failed to decode base64 ") + what + " `" + bounded_text(base64_text, 80) +
                         "`: the decoded text is not UTF-8; make sure it is valid base64. A " + what +
                         " must be the contents of the `.sig` file produced by the packaging step, "
                         "as a string",
                     ErrorKind::Encoding};
    }
    return *bytes;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

Result<std::string> decode_line(std::string_view line, std::size_t expected) {
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != expected) return Error{kInvalidEncoding, ErrorKind::Encoding};
    return *bytes;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto text = decode_file(base64_text, "key");
    if (!text) return text.failure();
    auto l = lines(*text);
    if (l.size() < 2) return Error{kInvalidEncoding, ErrorKind::Encoding};
    auto bytes = decode_line(l[1], 42);
    if (!bytes) return bytes.failure();
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return Error{kUnsupported, ErrorKind::UnsupportedAlgorithm};
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

namespace {

// One signature: lines `l[at]` (untrusted comment) to `l[at + 3]` (global signature).
Result<MinisignSignature> parse_signature_block(const std::vector<std::string_view>& l, std::size_t at) {
    if (l.size() < at + 2) return Error{kInvalidEncoding, ErrorKind::Encoding};
    auto bytes = decode_line(l[at + 1], 74);
    if (!bytes) return bytes.failure();
    MinisignSignature sig;
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        sig.prehashed = false;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        sig.prehashed = true;
    } else {
        return Error{kUnsupported, ErrorKind::UnsupportedAlgorithm};
    }
    std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
    constexpr std::string_view prefix = "trusted comment: ";
    if (l.size() < at + 4 || l[at + 2].substr(0, prefix.size()) != prefix)
        return Error{kInvalidEncoding, ErrorKind::Encoding};
    sig.trusted_comment = std::string(l[at + 2].substr(prefix.size()));
    auto global = decode_line(l[at + 3], 64);
    if (!global) return global.failure();
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

bool signature_verifies(std::span<const std::uint8_t> data, const MinisignPublicKey& key,
                        const MinisignSignature& sig, const std::array<std::uint8_t, 64>* blake2b) {
    bool ok;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        if (blake2b) {
            digest = *blake2b;
        } else {
            crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        }
        ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.key.data()) == 0;
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data()) == 0;
    }
    if (!ok) return false;
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                       key.key.data()) == 0;
}

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto text = decode_file(base64_text, "signature");
    if (!text) return text.failure();
    return parse_signature_block(lines(*text), 0);
}

Result<std::vector<MinisignSignature>> parse_minisign_signatures(std::string_view text) {
    std::vector<std::string_view> l = lines(text);
    while (!l.empty() && l.back().empty()) l.pop_back();
    auto first = parse_signature_block(l, 0);
    if (!first) return first.failure();
    std::vector<MinisignSignature> out{std::move(*first)};
    // What follows the first signature is no part of it for a reader of one signature: further
    // blocks that are no signature are passed over, like signatures by keys not trusted.
    for (std::size_t at = 4; at + 4 <= l.size(); at += 4) {
        if (auto sig = parse_signature_block(l, at)) out.push_back(std::move(*sig));
    }
    return out;
}

Result<SignedBy> verify_signatures(std::span<const std::uint8_t> data,
                                   const std::vector<MinisignPublicKey>& keys,
                                   const std::vector<MinisignSignature>& signatures,
                                   const std::array<std::uint8_t, 64>* blake2b) {
    if (sodium_init() < 0) return Error{"The signature verification failed", ErrorKind::BadSignature};
    SignedBy by;
    for (const MinisignSignature& sig : signatures) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k].key_id != sig.key_id) continue;
            if (!signature_verifies(data, keys[k], sig, blake2b))
                return Error{"The signature verification failed", ErrorKind::BadSignature};
            if (by.keys.empty()) by.trusted_comment = sig.trusted_comment;
            if (std::find(by.keys.begin(), by.keys.end(), k) == by.keys.end()) by.keys.push_back(k);
            break;
        }
    }
    if (by.keys.empty()) {
        return Error{"The signature was created with a different key than the one provided",
                     ErrorKind::WrongKey};
    }
    return by;
}

std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name) {
    std::size_t start = 0;
    while (start <= comment.size()) {
        std::size_t end = comment.find('\t', start);
        if (end == std::string_view::npos) end = comment.size();
        std::string_view field = comment.substr(start, end - start);
        if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':')
            return field.substr(name.size() + 1);
        start = end + 1;
    }
    return std::nullopt;
}

Status verify_minisign(std::span<const std::uint8_t> data, const std::vector<std::string>& pubkeys_base64,
                       std::string_view signature_base64, std::string_view announced_version,
                       const std::array<std::uint8_t, 64>* blake2b) {
    std::vector<MinisignPublicKey> keys;
    for (const std::string& text : pubkeys_base64) {
        auto key = parse_minisign_public_key(text);
        if (!key) return key.failure();
        keys.push_back(*key);
    }
    auto text = decode_file(signature_base64, "signature");
    if (!text) return text.failure();
    auto signatures = parse_minisign_signatures(*text);
    if (!signatures) return signatures.failure();
    auto by = verify_signatures(data, keys, *signatures, blake2b);
    if (!by) return by.failure();

    // The version the release was signed for, when the trusted comment names one.
    if (auto signed_version = trusted_comment_field(by->trusted_comment, "version")) {
        auto a = parse_semver(strip_v_prefix(*signed_version));
        auto b = parse_semver(strip_v_prefix(announced_version));
        bool same = a && b ? compare(*a, *b) == 0 : *signed_version == announced_version;
        if (!same) {
            return Error{"The update was signed for version " + std::string(*signed_version) +
                             " but the update endpoint announced version " + std::string(announced_version) +
                             ". The endpoint response may have been tampered with to force "
                             "installing a different release.",
                         ErrorKind::SignedVersion};
        }
    }
    return ok_status();
}

}  // namespace duvarel
