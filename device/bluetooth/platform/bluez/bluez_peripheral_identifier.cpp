/*
 * Derives a UUID text from a Bluetooth address by hashing sixteen fixed bytes and the address text
 * with SHA-256 and formatting the first half of the digest.
 */
#include "device/bluetooth/platform/bluez/bluez_peripheral_identifier.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <vector>

#include "device/bluetooth/platform/bluetooth_address.hpp"

namespace quenza::bluez {
namespace {

// The namespace of Quenza's peripheral identifiers: 79120828-D89D-429D-8FA6-D6E1157858E6.
constexpr std::array<unsigned char, 16> NAMESPACE = {0x79, 0x12, 0x08, 0x28, 0xD8, 0x9D, 0x42, 0x9D,
                                                     0x8F, 0xA6, 0xD6, 0xE1, 0x15, 0x78, 0x58, 0xE6};

}  // namespace

std::string peripheralIdentifierForAddress(const std::string& address) {
    // The hash covers the text, so two spellings of one address must become the same string first,
    // or they would give two identifiers.
    const std::string name = canonicalAddress(address);
    if (name.empty()) {
        return {};
    }
    std::vector<unsigned char> input(NAMESPACE.begin(), NAMESPACE.end());
    input.insert(input.end(), name.begin(), name.end());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), input.data(), input.size());
    // The first 128 bits, with the version (8) and the variant (10) set, as RFC 9562 does for names.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);
    // Only the top two bits are replaced: 0xFF becomes 0x3F and then 0xBF.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    // 32 hexadecimal digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

}  // namespace quenza::bluez
