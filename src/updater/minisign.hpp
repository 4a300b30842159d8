#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Minisign public keys and signatures, verified with libsodium (Ed25519).
namespace quenza::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// `encoded` is the base64 of a whole minisign public-key file (the form the
// configuration keeps). Throws std::invalid_argument when it is not one.
PublicKey parsePublicKey(const std::string& encoded);

// Checks `signatureFile` (the base64 of a whole minisign signature file) over
// `message` with `key`: the key id, the signature ("Ed" over the bytes, "ED"
// over their BLAKE2b-512 hash) and the global signature over the trusted
// comment. Answers the verified trusted comment. Throws std::runtime_error
// naming what did not match.
std::string verifySignature(const PublicKey& key, const std::string& signatureFile, std::string_view message);
// The same over the whole file open at `fd`, read from its start in chunks.
std::string verifyFileSignature(const PublicKey& key, const std::string& signatureFile, int fd);

// Base64 (standard alphabet, padded) to bytes; throws std::invalid_argument.
std::string decodeBase64(std::string_view text);

}  // namespace quenza::updater
