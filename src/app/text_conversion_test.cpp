/*
 * Pins the exact fault messages and replacement marks for UTF-8 input, and the refusal of NUL
 * bytes with their position.
 */
#include "src/app/text_conversion.hpp"

#include <gtest/gtest.h>

namespace quenza::app {
namespace {

TEST(TextConversion, Utf8FaultsAreDescribedAndReplaced) {
    struct Case {
        std::string bytes;
        std::optional<std::string> fault;
        std::string lossy;
    };
    // "\xff" and "b" are separate literals because a hex escape would take the "b" as another
    // digit. The last two rows, an overlong form and a surrogate, get one mark per byte, while a
    // sequence cut short gets one in all.
    const Case cases[] = {
        {"plain", std::nullopt, "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a\xff" "b", "invalid utf-8 sequence of 1 bytes from index 1", "a\xEF\xBF\xBD" "b"},
        {"\xe2\x82" "x", "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
        {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2", "ok\xEF\xBF\xBD"},
        {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8Fault(c.bytes), c.fault) << c.lossy;
        EXPECT_EQ(lossyUtf8(c.bytes), c.lossy);
    }
}

TEST(TextConversion, NulBytesAreRefusedWithTheirPosition) {
    EXPECT_EQ(libraryText("no nul"), "no nul");
    // The lengths are given because a plain literal would end at its first NUL. The second text
    // has NULs at 2 and 4; the first one counts.
    for (const auto& [text, position] : {std::pair{std::string("\0a", 2), 0}, std::pair{std::string("ab\0c\0", 5), 2}}) {
        try {
            libraryText(text);
            // Without this, a call that does not throw would pass unnoticed.
            ADD_FAILURE();
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "nul byte found in provided data at position: " + std::to_string(position));
        }
    }
}

}  // namespace
}  // namespace quenza::app
