/*
 * Decides from a name or from manufacturer data whether an advertisement belongs to the sought
 * headset, and normalises peripheral identifiers. The address match turns the target text into six
 * octets and slides a six-byte window over the data, comparing both byte orders. The functions
 * keep no state, and unusable input gives a result of its own instead of an exception.
 */
#include "device/bluetooth/advertisement_match.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "device/base/upper_case.hpp"

namespace quenza {
namespace {

constexpr const char* MODEL_WORD = "KR28";
constexpr std::size_t ADDRESS_TEXT_LENGTH = 17;
constexpr std::size_t ADDRESS_OCTETS = 6;

}  // namespace

bool nameHasModelWord(const std::string& name) { return upper(name).find(MODEL_WORD) != std::string::npos; }

AdvertisedAddress matchAdvertisedAddress(const std::string& target, const std::optional<Bytes>& manufacturerData) {
    // Tested before the target, so short data gives NoData even when the target is unusable too.
    if (!manufacturerData || manufacturerData->size() < MIN_MANUFACTURER_DATA) {
        return AdvertisedAddress::NoData;
    }
    if (target.size() != ADDRESS_TEXT_LENGTH) {
        return AdvertisedAddress::UnusableTarget;
    }
    std::uint8_t octets[ADDRESS_OCTETS];
    for (std::size_t i = 0; i < ADDRESS_OCTETS; ++i) {
        unsigned value = 0;
        // Octet i starts at 3 * i, past two digits and a separator for each octet before it: i = 5
        // reads characters 15 and 16.
        const std::string pair = target.substr(3 * i, 2);
        if (std::sscanf(pair.c_str(), "%02X", &value) != 1) {
            return AdvertisedAddress::UnusableTarget;
        }
        octets[i] = static_cast<std::uint8_t>(value);
    }
    const Bytes& data = *manufacturerData;
    // The window right after the two company bytes 9A 09 first, then every later one.
    for (std::size_t start = 2; start + ADDRESS_OCTETS <= data.size(); ++start) {
        // One pass tests both orders; each flag stays false after its first mismatch.
        bool forward = true;
        bool reverse = true;
        for (std::size_t i = 0; i < ADDRESS_OCTETS; ++i) {
            forward = forward && data[start + i] == octets[i];
            reverse = reverse && data[start + i] == octets[ADDRESS_OCTETS - 1 - i];
        }
        if (forward || reverse) {
            return AdvertisedAddress::Match;
        }
    }
    return AdvertisedAddress::NoMatch;
}

std::string canonicalIdentifier(const std::string& text) {
    // Each index is the length of the groups and hyphens before it: 8, then 8 + 1 + 4 = 13, and so
    // on.
    static constexpr std::size_t HYPHENS[] = {8, 13, 18, 23};
    if (text.size() != 36) {
        return {};
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = std::find(std::begin(HYPHENS), std::end(HYPHENS), i) != std::end(HYPHENS);
        // The cast matters for bytes above 7F: a negative char would be outside what isxdigit
        // accepts.
        if (hyphen ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return {};
        }
    }
    return upper(text);
}

}  // namespace quenza
