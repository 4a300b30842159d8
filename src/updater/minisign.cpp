#include "src/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quenza::updater {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void requireSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

}  // namespace

std::string decodeBase64(std::string_view text) {
    requireSodium();
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          "\n\r ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::invalid_argument("not base64");
    }
    bytes.resize(length);
    return bytes;
}

PublicKey parsePublicKey(const std::string& encoded) {
    const std::vector<std::string> file = lines(decodeBase64(encoded));
    if (file.size() < 2 || !file[0].starts_with(UNTRUSTED_PREFIX)) {
        throw std::invalid_argument("not a minisign public key");
    }
    const std::string raw = decodeBase64(file[1]);
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw std::invalid_argument("not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.keyId.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

void verifySignature(const PublicKey& key, const std::string& signatureFile, std::string_view message) {
    std::vector<std::string> file;
    try {
        file = lines(decodeBase64(signatureFile));
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("the signature is not base64");
    }
    if (file.size() < 4 || !file[0].starts_with(UNTRUSTED_PREFIX) || !file[2].starts_with(TRUSTED_PREFIX)) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    std::string raw;
    std::string global;
    try {
        raw = decodeBase64(file[1]);
        global = decodeBase64(file[3]);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    if (raw.size() != 74 || global.size() != crypto_sign_BYTES) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    const std::string algorithm = raw.substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") throw std::runtime_error("unknown signature algorithm");
    if (std::memcmp(raw.data() + 2, key.keyId.data(), 8) != 0) {
        throw std::runtime_error("the package was signed with another key");
    }
    const auto* signature = reinterpret_cast<const unsigned char*>(raw.data() + 10);
    int verified = -1;
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           nullptr, 0);
        verified = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), key.key.data());
    }
    if (verified != 0) throw std::runtime_error("the package signature does not match");
    // The trusted comment is signed together with the signature itself.
    std::string signedComment = raw.substr(10, crypto_sign_BYTES) + file[2].substr(TRUSTED_PREFIX.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0) {
        throw std::runtime_error("the trusted comment signature does not match");
    }
}

}  // namespace quenza::updater
