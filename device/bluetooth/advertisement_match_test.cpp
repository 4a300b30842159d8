// The advertisement matching alone: addresses in manufacturer data, model
// names and peripheral identifiers.
#include "device/bluetooth/advertisement_match.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quenza {
namespace {

// The two addresses differ in their last octet only, so a match that stopped at five octets would
// take one headset for the other.
constexpr const char* SOUGHT_HEADSET = "AA:BB:CC:DD:EE:01";
constexpr const char* OTHER_HEADSET = "AA:BB:CC:DD:EE:02";

// Names the type of the braced bytes, so that a table row can fill its optional field with them.
Bytes data(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

TEST(AdvertisedAddressTest, MatchesTheAddressWhereverAndHoweverTheDataCarriesIt) {
    struct Case {
        const char* what;
        std::string target;
        std::optional<Bytes> manufacturerData;
        AdvertisedAddress expected;
    };
    // The cut-short row has eight bytes, enough to be searched, but its only window, 00 AA BB CC
    // DD EE, lacks the last octet. The company-bytes row would match if the search began at 0
    // instead of 2. The 16-character target comes with data ending in 00: read as an octet, its
    // lone last digit would match, so only the length check refuses it.
    const Case cases[] = {
        {"text order after 9A 09", SOUGHT_HEADSET, data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}),
         AdvertisedAddress::Match},
        {"reverse order", SOUGHT_HEADSET, data({0x9A, 0x09, 0x01, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}),
         AdvertisedAddress::Match},
        {"a later offset", SOUGHT_HEADSET, data({0x9A, 0x09, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01, 0x33}),
         AdvertisedAddress::Match},
        {"reverse at a later offset", SOUGHT_HEADSET, data({0x9A, 0x09, 0x05, 0x01, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}),
         AdvertisedAddress::Match},
        {"lower-case target", "aa:bb:cc:dd:ee:01", data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}),
         AdvertisedAddress::Match},
        {"the company bytes are not part of a window", "9A:09:AA:BB:CC:DD",
         data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}), AdvertisedAddress::NoMatch},
        {"another headset", OTHER_HEADSET, data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}),
         AdvertisedAddress::NoMatch},
        {"cut short", SOUGHT_HEADSET, data({0x9A, 0x09, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}),
         AdvertisedAddress::NoMatch},
        {"seven bytes count as none", SOUGHT_HEADSET, data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}),
         AdvertisedAddress::NoData},
        {"no data", SOUGHT_HEADSET, std::nullopt, AdvertisedAddress::NoData},
        {"a 16-character target", "AA:BB:CC:DD:EE:0", data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00}),
         AdvertisedAddress::UnusableTarget},
        {"a target that is not hexadecimal", "GG:BB:CC:DD:EE:01",
         data({0x9A, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}), AdvertisedAddress::UnusableTarget},
    };
    for (const auto& c : cases) {
        // The row's description goes into the failure message, since the loop gives every row the
        // same source line.
        EXPECT_EQ(matchAdvertisedAddress(c.target, c.manufacturerData), c.expected) << c.what;
    }
}

TEST(AdvertisedAddressTest, NamesAndIdentifiers) {
    EXPECT_TRUE(nameHasModelWord("KR28-test"));
    EXPECT_TRUE(nameHasModelWord("my kr28"));
    EXPECT_TRUE(nameHasModelWord("xKr28x"));
    EXPECT_FALSE(nameHasModelWord("Tolvar"));
    // The four characters must stand together; a space between them is not skipped.
    EXPECT_FALSE(nameHasModelWord("KR2 8"));
    // Lower-case digits are accepted, and the result is upper-cased so that one identifier has one
    // text.
    EXPECT_EQ(canonicalIdentifier("5f1a0000-0000-4000-8000-aabbccddee01"), "5F1A0000-0000-4000-8000-AABBCCDDEE01");
    // An address fails on its length, 17 instead of 36, as does the next identifier with its 35
    // characters.
    EXPECT_EQ(canonicalIdentifier(SOUGHT_HEADSET), "");
    EXPECT_EQ(canonicalIdentifier("5F1A0000-0000-4000-8000-AABBCCDDEE0"), "");
    // The length is right here, but index 23 holds an underscore where a hyphen is required.
    EXPECT_EQ(canonicalIdentifier("5F1A0000-0000-4000-8000_AABBCCDDEE01"), "");
    // Again 36 characters with the hyphens in place; the G in the last group is no hexadecimal
    // digit.
    EXPECT_EQ(canonicalIdentifier("5F1A0000-0000-4000-8000-AABBCCDDEEG1"), "");
}

}  // namespace
}  // namespace quenza
