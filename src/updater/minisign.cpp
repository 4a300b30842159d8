/*
 * Turns base64 text into minisign keys and signatures and checks a package against them with
 * libsodium. Base64 is undone twice: once around the whole key or signature file, then on the
 * single lines within it. Both verifying functions first have readSignature check the form, the
 * algorithm and the key id, then work out the bytes that were signed and hand them to verifyParts.
 * The trusted comment is returned only after both signatures in the file have matched, so a caller
 * that gets an answer may rely on the comment as signed.
 */
#include "src/updater/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quenza::updater {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// sodium_init gives 1 when the library is already initialised, so only a negative answer is a
// failure and repeated calls do no harm.
void requireSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Splits at "\n" and drops one "\r" before it, so "a\r\nb\n" gives "a" and "b". A final newline
// adds no empty line, but empty lines in between are kept, because the callers pick lines by their
// position.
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
    // Four base64 characters carry at most three bytes, so a buffer as long as the text is large
    // enough; it is cut to the decoded length below.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // Line ends and spaces are skipped. With a null end pointer libsodium fails unless it has read
    // the whole text, so trailing characters that are not base64 are an error too.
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
    // 42 bytes are the 2 letters of the algorithm, the 8 of the key id and the 32 of the Ed25519
    // key, which gives the offsets 2 and 10 below.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw std::invalid_argument("not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.keyId.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

namespace {

// A signature file read and matched to the key, not yet verified.
struct SignatureParts {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the bytes
    std::string raw;
    std::string global;
    std::string trustedComment;
};

// Checks all that can be checked without the package, so a wrong key or a malformed file is
// refused before any package bytes are read or hashed.
SignatureParts readSignature(const PublicKey& key, const std::string& signatureFile) {
    std::vector<std::string> file;
    // decodeBase64 throws std::invalid_argument, but the verifying functions promise
    // std::runtime_error, so it is translated here and again for the inner lines.
    try {
        file = lines(decodeBase64(signatureFile));
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("the signature is not base64");
    }
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature; further lines are ignored.
    if (file.size() < 4 || !file[0].starts_with(UNTRUSTED_PREFIX) || !file[2].starts_with(TRUSTED_PREFIX)) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    SignatureParts parts;
    try {
        parts.raw = decodeBase64(file[1]);
        parts.global = decodeBase64(file[3]);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The fixed size
    // also keeps the later reads at offsets 2 and 10 in bounds.
    if (parts.raw.size() != 74 || parts.global.size() != crypto_sign_BYTES) {
        throw std::runtime_error("the signature is not a minisign signature");
    }
    const std::string algorithm = parts.raw.substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") throw std::runtime_error("unknown signature algorithm");
    // The key id only selects the key and gives a clearer message; the proof is the signature
    // check in verifyParts.
    if (std::memcmp(parts.raw.data() + 2, key.keyId.data(), 8) != 0) {
        throw std::runtime_error("the package was signed with another key");
    }
    parts.prehashed = algorithm == "ED";
    parts.trustedComment = file[2].substr(TRUSTED_PREFIX.size());
    return parts;
}

// `signedBytes` is the package's hash for "ED", the package itself for "Ed".
void verifyParts(const PublicKey& key, const SignatureParts& parts, std::string_view signedBytes) {
    // The signature starts after the algorithm and the key id, 2 + 8 = 10 bytes in.
    const auto* signature = reinterpret_cast<const unsigned char*>(parts.raw.data() + 10);
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                    signedBytes.size(), key.key.data()) != 0) {
        throw std::runtime_error("the package signature does not match");
    }
    // The trusted comment is signed together with the signature itself.
    const std::string signedComment = parts.raw.substr(10, crypto_sign_BYTES) + parts.trustedComment;
    // The signed text is the 64 signature bytes followed by the comment without its prefix and
    // line end, so a comment taken from another signature fails here.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parts.global.data()),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0) {
        throw std::runtime_error("the trusted comment signature does not match");
    }
}

}  // namespace

std::string verifySignature(const PublicKey& key, const std::string& signatureFile, std::string_view message) {
    const SignatureParts parts = readSignature(key, signatureFile);
    if (!parts.prehashed) {
        verifyParts(key, parts, message);
        return parts.trustedComment;
    }
    // The largest generichash size is 64 bytes, the 512 bits that the "ED" form signs. Another
    // length would give a different hash, not a shortened one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    verifyParts(key, parts, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
    return parts.trustedComment;
}

// Reads with pread at its own offset, so the position of `fd` is neither used nor moved. The "ED"
// form needs one chunk of memory at a time, while the "Ed" form has to collect the whole package.
std::string verifyFileSignature(const PublicKey& key, const std::string& signatureFile, int fd) {
    const SignatureParts parts = readSignature(key, signatureFile);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole;  // only for the old "Ed" form, which signs the bytes themselves
    std::vector<char> chunk(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
        // An interrupted read has not moved `at`, so the same place is read again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(std::string("the package cannot be read: ") + std::strerror(errno));
        if (got == 0) break;
        at += got;
        if (parts.prehashed) {
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(got));
        } else {
            whole.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    if (!parts.prehashed) {
        verifyParts(key, parts, whole);
        return parts.trustedComment;
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    verifyParts(key, parts, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
    return parts.trustedComment;
}

}  // namespace quenza::updater
