#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "device/base/bytes.hpp"

// How the BLE client tells its headset among the advertisements it sees.
namespace quenza {

// Manufacturer data shorter than this carries no address.
inline constexpr std::size_t MIN_MANUFACTURER_DATA = 8;

// What the scan learnt from one advertisement's manufacturer data.
enum class AdvertisedAddress { NoData, UnusableTarget, Match, NoMatch };

// Whether a peripheral's name holds the KR28 model word, in any letter case.
bool nameHasModelWord(const std::string& name);
// Looks for the target address (17 characters, six hexadecimal octets) in the
// manufacturer data: its six octets in text or reverse order at any start from 2.
AdvertisedAddress matchAdvertisedAddress(const std::string& target, const std::optional<Bytes>& manufacturerData);
// A peripheral identifier in the canonical 8-4-4-4-12 form (either letter case), upper-cased; empty when not one.
std::string canonicalIdentifier(const std::string& text);

}  // namespace quenza
