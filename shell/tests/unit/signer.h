#pragma once
// Test helper: minisign keys and signatures, made with libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace duvarel {

inline std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// A key pair and signatures in minisign's file formats, made with libsodium.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string key_id;

    explicit Signer(char id) : Signer(std::string(8, id)) {}
    explicit Signer(std::string id) : key_id(std::move(id)) {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string pubkey() const {
        std::string line = b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), 32));
        return b64("untrusted comment: minisign public key\n" + line + "\n");
    }
    std::string sign(const std::string& data, const std::string& comment, bool prehash = true,
                     const std::string& id_override = "") const {
        std::string message = data;
        if (prehash) {
            unsigned char digest[64];
            crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<char*>(digest), 64);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        std::string sig_bytes(reinterpret_cast<char*>(sig), 64);
        std::string global_msg = sig_bytes + comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        std::string line =
            b64((prehash ? "ED" : "Ed") + (id_override.empty() ? key_id : id_override) + sig_bytes);
        return "untrusted comment: signature\n" + line + "\ntrusted comment: " + comment + "\n" +
               b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    }
};

}  // namespace duvarel
